; Stand-in for a DOS program of the boot file set (.EXE layout): says what it is and ends
; with exit code 1. The header describes only the program; the padding after it is not
; loaded.
bits 16
org 0
HEADER_PARAGRAPHS equ 2
STACK_BYTES       equ 256

header:
    db "MZ"
    dw image_size % 512                 ; bytes in the last page
    dw (image_size + 511) / 512         ; pages
    dw 0                                ; relocations
    dw HEADER_PARAGRAPHS
    dw STACK_BYTES / 16                 ; minimum extra paragraphs
    dw 0xFFFF                           ; maximum extra paragraphs
    dw code_paragraphs                  ; initial SS (relative)
    dw STACK_BYTES                      ; initial SP
    dw 0                                ; checksum
    dw 0                                ; initial IP
    dw 0                                ; initial CS (relative)
    dw 0x1C                             ; relocation table offset
    dw 0                                ; overlay
    times HEADER_PARAGRAPHS * 16 - ($ - $$) db 0

code:
    push cs
    pop ds
    mov dx, message - code
    mov ah, 0x09
    int 0x21
    mov ax, 0x4C01
    int 0x21
message: db "Fatforge stand-in: this file is not part of the licensed DOS set.", 13, 10, "$"
code_end:

code_paragraphs equ (code_end - code + 15) / 16
image_size      equ code_end - header
