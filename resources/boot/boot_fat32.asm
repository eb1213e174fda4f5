; Boot sector of a FAT32 volume. The format library lays the volume's parameter block over
; bytes 3 to 89. The boot file set is not started from FAT32 volumes: the code reports a
; non-system disk and restarts the boot after a key press.
bits 16
org 0x7C00

start:
    jmp short code
    nop
    times 90 - ($ - $$) db 0         ; parameter block (filled in by the library)

code:
    cli
    xor ax, ax
    mov ds, ax
    mov ss, ax
    mov sp, 0x7C00
    sti
    cld
    mov si, msg_system
    call print
    mov si, msg_replace
    call print
    xor ax, ax
    int 0x16
    int 0x19

print:
    lodsb
    test al, al
    jz .end
    out 0xE9, al
    mov ah, 0x0E
    mov bx, 7
    int 0x10
    jmp print
.end:
    ret

msg_system:  db 13, 10, "Invalid system disk", 0
msg_replace: db 13, 10, "Replace the disk, and then press any key", 13, 10, 0

    times 510 - ($ - $$) db 0
    db 0x55, 0xAA
