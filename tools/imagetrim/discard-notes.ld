/* Added to the linker's own script for the installer image: the ABI tag and the
   program property note are read by nothing that loads this program (its code
   asks for no processor feature beyond the base set), and each costs the image
   its note and a program header. */
SECTIONS
{
  /DISCARD/ : { *(.note.ABI-tag) *(.note.gnu.property) }
}
INSERT AFTER .interp;
