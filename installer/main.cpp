// Entry point of the installer.
#include "installer/installer.h"
#include "platform/dos/dos.h"

int main(int argc, char** argv) {
    dos::Startup(argc, argv, nullptr);  // nullptr: the running executable
    tv::RunInstaller();
}
