/* The installer image's entry point, in place of the C library's start files.

   The C library's own _start (crt1.o) does exactly this since glibc 2.34: it
   hands main, the arguments and the end of the stack to __libc_start_main,
   with no init or fini function, and the C library then runs the program's
   constructors itself. The other start files (crti.o, crtn.o, crtbegin.o,
   crtend.o) add the _init and _fini sections, a weak __gmon_start__ import for
   profiling, and the transactional-memory and frame registration hooks, none
   of which this program uses; without them the image is about 440 bytes
   smaller. The build uses this file only on x86-64 with glibc 2.34 or later
   (tools/imagetrim/CMakeLists.txt); elsewhere the usual start files stay.

   At entry the kernel has left argc at the top of the stack, argv and the
   environment after it, and in %rdx the dynamic linker's exit function. This
   file is compiled without link-time optimisation, so that the linker sees
   its reference to main. */
__asm__(
    "  .text\n"
    "  .globl _start\n"
    "  .type _start, @function\n"
    "_start:\n"
    "  xorl %ebp, %ebp\n"      /* the outermost frame */
    "  movq %rdx, %r9\n"       /* rtld_fini */
    "  popq %rsi\n"            /* argc */
    "  movq %rsp, %rdx\n"      /* argv */
    "  andq $-16, %rsp\n"      /* the ABI's stack alignment at the call */
    "  pushq %rax\n"
    "  pushq %rsp\n"           /* stack_end */
    "  xorl %r8d, %r8d\n"      /* fini: none */
    "  xorl %ecx, %ecx\n"      /* init: none */
    "  movl $main, %edi\n"
    "  call *__libc_start_main@GOTPCREL(%rip)\n"
    "  hlt\n"                  /* __libc_start_main does not return */
    "  .size _start, . - _start\n");
