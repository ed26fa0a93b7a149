// The unwinder's exported entry points. The unwinder is gcc's libgcc_eh,
// whose functions are hidden; the build links a copy of that archive in
// which the functions programs call are renamed `__vesk_unwinder_<name>`
// (cmake/musl.cmake, VESK_UNWIND_EXPORTS), and these exported symbols jump
// to them. A jump leaves no frame: the unwinder sees its caller's stack
// exactly as if it had been called directly, which `_Unwind_RaiseException`
// and `_Unwind_Resume` rely on when they capture the caller's registers.

#define VESK_UNWIND_FORWARD(name)                                       \
  asm(".text\n"                                                         \
      ".globl _Unwind_" #name "\n"                                      \
      ".type _Unwind_" #name ", @function\n"                            \
      ".p2align 4\n"                                                    \
      "_Unwind_" #name ":\n"                                            \
      "\tjmp __vesk_unwinder_" #name "\n"                               \
      ".size _Unwind_" #name ", . - _Unwind_" #name "\n");

VESK_UNWIND_FORWARD(RaiseException)
VESK_UNWIND_FORWARD(Resume)
VESK_UNWIND_FORWARD(Backtrace)
VESK_UNWIND_FORWARD(GetIP)
VESK_UNWIND_FORWARD(GetIPInfo)
VESK_UNWIND_FORWARD(GetGR)
VESK_UNWIND_FORWARD(SetGR)
VESK_UNWIND_FORWARD(SetIP)
VESK_UNWIND_FORWARD(FindEnclosingFunction)
