; Stand-in for a DOS program of the boot file set (.COM layout): says what it is and ends
; with exit code 1. Padded to the size of the file it stands in for.
bits 16
org 0x100
    mov dx, message
    mov ah, 0x09
    int 0x21
    mov ax, 0x4C01
    int 0x21
message: db "Fatforge stand-in: this file is not part of the licensed DOS set.", 13, 10, "$"
