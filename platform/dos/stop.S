// What DOS calls on Ctrl-C and Ctrl-Break (interrupt 0x23). The program never
// goes back to where it was stopped: the segment registers are set to the
// program's one segment, the stack starts afresh, and the cleanup ends the
// program.
    .code16
    .section .text.dos_break_entry, "ax"
    .globl dos_break_entry
dos_break_entry:
    cli
    movw %cs, %ax
    movw %ax, %ds
    movw %ax, %es
    movw %ax, %ss
    movl $__stack_top, %esp
    sti
    xorl %ebp, %ebp
    cld
    calll dos_stop_after_break
1:  hlt
    jmp 1b

    .section .note.GNU-stack, "", @progbits
