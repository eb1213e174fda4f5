; Stand-in for IO.SYS: a real-mode program that the boot sector loads to 0x0070:0000 and
; enters at offset 0x200. It reports on screen and on the debug console port 0xE9 that the
; disk has booted, then halts. The first sector is a readable header; the file is padded to
; the size of the system file it stands in for.
bits 16
org 0

header:
    db "IO.SYS stand-in of the Fatforge boot file set. It proves that a disk boots;", 13, 10
    db "put the licensed DOS files in the folder bootfiles beside the library.", 13, 10, 0x1A
    times 0x200 - ($ - $$) db 0

entry:
    cli
    mov ax, cs
    mov ds, ax
    xor ax, ax
    mov ss, ax
    mov sp, 0x7000
    sti
    mov [boot_drive], dl
    mov si, message
    call print
    mov al, [boot_drive]
    call print_hex
    mov si, newline
    call print
.halt:
    cli
    hlt
    jmp .halt

print:
    lodsb
    test al, al
    jz .end
    call put
    jmp print
.end:
    ret

print_hex:
    push ax
    shr al, 4
    call .digit
    pop ax
    and al, 0x0F
.digit:
    add al, '0'
    cmp al, '9'
    jbe put
    add al, 'A' - '9' - 1
put:
    out 0xE9, al
    mov ah, 0x0E
    mov bx, 7
    int 0x10
    ret

message:    db 13, 10, "FATFORGE IO.SYS: the disk has booted from drive 0x", 0
newline:    db 13, 10, 0
boot_drive: db 0
