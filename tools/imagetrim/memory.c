/* The memory and string functions that the installer image calls (the program
   itself and the code the compilers generate for copies and comparisons), in
   place of the C library's: each C library function the image imports costs
   it about 70 bytes of dynamic linking, and each of these is a few
   instructions around x86's string instructions. The program's copies and
   comparisons are short (texts of at most 255 bytes, file names, key bytes)
   or, for the large buffers, what rep movsb does at full speed.

   The build adds this file to the image on x86-64 only
   (tools/imagetrim/CMakeLists.txt), without link-time optimisation; the tests
   and the tools keep the C library's functions. Each function keeps the
   direction flag clear on return, as the ABI requires. */
/* The names as the linker sees them; a test gives them a prefix of its own
   to hold them against the C library's. */
#ifndef TV_NAME
#define TV_NAME(name) #name
#endif
#define TV_DECLARE(name) \
    "  .globl " TV_NAME(name) "\n  .hidden " TV_NAME(name) "\n  .type " TV_NAME(name) ", @function\n"
#define TV_LABEL(name) TV_NAME(name) ":\n"
#define TV_SIZE(name) "  .size " TV_NAME(name) ", . - " TV_NAME(name) "\n"

__asm__(
    "  .text\n"

    /* void* memcpy(void* d, const void* s, size_t n) */
    TV_DECLARE(memcpy)
    TV_LABEL(memcpy)
    "  movq %rdi, %rax\n"
    "  movq %rdx, %rcx\n"
    "  rep movsb\n"
    "  ret\n"
    TV_SIZE(memcpy)

    /* void* memmove(void* d, const void* s, size_t n): forwards unless the
       destination lies above the source, then backwards from the last byte. */
    TV_DECLARE(memmove)
    TV_LABEL(memmove)
    "  movq %rdi, %rax\n"
    "  movq %rdx, %rcx\n"
    "  cmpq %rsi, %rdi\n"
    "  jbe 1f\n"
    "  leaq -1(%rsi,%rdx), %rsi\n"
    "  leaq -1(%rdi,%rdx), %rdi\n"
    "  std\n"
    "  rep movsb\n"
    "  cld\n"
    "  ret\n"
    "1:\n"
    "  rep movsb\n"
    "  ret\n"
    TV_SIZE(memmove)

    /* void* memset(void* d, int c, size_t n) */
    TV_DECLARE(memset)
    TV_LABEL(memset)
    "  movq %rdi, %r8\n"
    "  movl %esi, %eax\n"
    "  movq %rdx, %rcx\n"
    "  rep stosb\n"
    "  movq %r8, %rax\n"
    "  ret\n"
    TV_SIZE(memset)

    /* int memcmp(const void* a, const void* b, size_t n), and bcmp, which
       clang calls where only equality matters: the difference of the first
       bytes that differ, as unsigned bytes; 0 when none do. */
    TV_DECLARE(memcmp)
    TV_DECLARE(bcmp)
    TV_LABEL(memcmp)
    TV_LABEL(bcmp)
    "  xorl %eax, %eax\n"
    "  movq %rdx, %rcx\n"
    "  repe cmpsb\n"                 /* n == 0 compares nothing: ZF from xorl */
    "  je 1f\n"
    "  movzbl -1(%rdi), %eax\n"
    "  movzbl -1(%rsi), %ecx\n"
    "  subl %ecx, %eax\n"
    "1:\n"
    "  ret\n"
    TV_SIZE(memcmp)
    TV_SIZE(bcmp)

    /* size_t strlen(const char* z) */
    TV_DECLARE(strlen)
    TV_LABEL(strlen)
    "  movq %rdi, %rdx\n"
    "  xorl %eax, %eax\n"
    "  orq $-1, %rcx\n"
    "  repne scasb\n"
    "  leaq -1(%rdi), %rax\n"
    "  subq %rdx, %rax\n"
    "  ret\n"
    TV_SIZE(strlen)

    /* int strncmp(const char* a, const char* b, size_t n), and strcmp as
       strncmp with no bound: the difference of the first bytes that differ,
       as unsigned bytes, looking no further than a NUL or n bytes. */
    TV_DECLARE(strcmp)
    TV_LABEL(strcmp)
    "  orq $-1, %rdx\n"
    TV_DECLARE(strncmp)
    TV_LABEL(strncmp)
    "  xorl %eax, %eax\n"
    "1:\n"
    "  testq %rdx, %rdx\n"
    "  je 2f\n"
    "  movzbl (%rdi), %eax\n"
    "  movzbl (%rsi), %ecx\n"
    "  subl %ecx, %eax\n"
    "  jne 2f\n"
    "  testl %ecx, %ecx\n"
    "  je 2f\n"
    "  incq %rdi\n"
    "  incq %rsi\n"
    "  decq %rdx\n"
    "  jmp 1b\n"
    "2:\n"
    "  ret\n"
    TV_SIZE(strncmp)
    TV_SIZE(strcmp));
