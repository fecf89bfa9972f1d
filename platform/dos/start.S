// Entry of a .COM program. DOS loads the image at offset 0x100 of one segment,
// with CS = DS = ES = SS pointing at the program segment prefix.
    .code16
    .section .text.entry, "ax"
    .globl _start
_start:
    cld
    // The compiled code uses the 386's 32-bit registers. An 8086 keeps flag
    // bits 12-15 set, a 286 in real mode keeps them clear. The flags as DOS
    // gave them are put back after the test.
    pushfw
    pushfw
    popw %ax
    andw $0x0FFF, %ax
    pushw %ax
    popfw
    pushfw
    popw %ax
    andw $0xF000, %ax
    cmpw $0xF000, %ax
    je   no_386
    orw  $0xF000, %ax
    pushw %ax
    popfw
    pushfw
    popw %ax
    testw $0xF000, %ax
    jz   no_386
    popfw

    // The code, data and stack share one 64 KiB segment: refuse to run when
    // DOS gave the program less (PSP:0x02 is the first paragraph beyond it).
    movw 0x02, %ax
    movw %cs, %bx
    subw %bx, %ax
    cmpw $0x1000, %ax
    jae  have_segment
    movw $no_memory_text, %dx
    jmp  refuse
no_386:
    movw $no_386_text, %dx
refuse:
    movb $0x09, %ah
    int  $0x21
    movw $0x4C01, %ax
    int  $0x21

have_segment:
    // The compiled code addresses the stack through ESP and EBP, so their upper
    // halves must be zero.
    movl $__stack_top, %esp
    xorl %ebp, %ebp

    // DOS leaves whatever was in memory beyond the loaded image.
    movw $__bss_start, %di
    movw $__bss_end, %cx
    subw %di, %cx
    xorb %al, %al
    rep  stosb

    calll dos_start_program
    pushl dos_argv
    pushl %eax
    calll main
    movb $0x4C, %ah
    int  $0x21

    .section .rodata.entry, "a"
no_memory_text:
    .ascii "Not enough memory.\r\n$"
no_386_text:
    .ascii "This program needs a 386 or later processor.\r\n$"

    .section .note.GNU-stack, "", @progbits
