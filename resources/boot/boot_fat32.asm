; Boot sector of a FAT32 volume. Follows the root directory's cluster chain to find IO.SYS,
; loads the first four sectors of IO.SYS to 0x0070:0000 and jumps to 0x0070:0x0200 with
; DL = boot drive. The parameter block below holds placeholders; the format library lays
; the volume's values over bytes 3 to 89.
bits 16
org 0x7C00
%define LBA_ONLY

LOAD_SEGMENT   equ 0x0070
LOAD_SECTORS   equ 4
BUFFER         equ 0x8000        ; one directory sector
FAT_BUFFER     equ 0x8200        ; one FAT sector
FAT_LBA        equ 0x7E00        ; scratch dwords just behind this sector
DATA_LBA       equ 0x7E04

start:
    jmp short code
    nop
oem:              times 8 db 0
bytes_per_sector: dw 512
sec_per_cluster:  db 8
reserved_sectors: dw 32
fat_count:        db 2
root_entries:     dw 0
total16:          dw 0
media:            db 0xF8
sectors_per_fat:  dw 0
sec_per_track:    dw 63
heads:            dw 255
hidden:           dd 63
total32:          dd 0
fat_size32:       dd 0
ext_flags:        dw 0
fs_version:       dw 0
root_cluster:     dd 2
fs_info:          dw 1
backup_boot:      dw 6
                  times 12 db 0
drive:            db 0x80
reserved1:        db 0
ext_signature:    db 0x29
serial:           dd 0
label:            db "NO NAME    "
fs_type:          db "FAT32   "

code:
    cli
    xor ax, ax
    mov ds, ax
    mov es, ax
    mov ss, ax
    mov sp, 0x7C00
    mov bp, sp
    sti
    cld
    mov [drive], dl
    ; first FAT: hidden + reserved; cluster 2: first FAT + FATs * FAT size
    movzx eax, word [reserved_sectors]
    add eax, [hidden]
    mov [FAT_LBA], eax
    movzx ecx, byte [fat_count]
    mov eax, [fat_size32]
    mul ecx
    add eax, [FAT_LBA]
    mov [DATA_LBA], eax

    mov eax, [root_cluster]
.cluster:
    push eax
    call cluster_lba
    movzx cx, byte [sec_per_cluster]
.sector:
    mov bx, BUFFER
    call read_sector
    mov di, bx
.entry:
    cmp byte [di], 0
    je no_system
    pusha
    mov si, name_io
    mov cx, 11
    repe cmpsb
    popa
    je .found
    add di, 32
    test di, 511
    jnz .entry
    inc eax
    loop .sector
    pop eax
    call next_cluster
    cmp eax, 0x0FFFFFF8
    jb .cluster
    jmp no_system

.found:
    mov ax, [di + 20]            ; first cluster, high word
    shl eax, 16
    mov ax, [di + 26]            ; low word
    call cluster_lba
    mov bx, LOAD_SEGMENT << 4
    mov cx, LOAD_SECTORS
.load:
    call read_sector
    inc eax
    add bx, 512
    loop .load
    mov dl, [drive]
    jmp LOAD_SEGMENT:0x0200

; EAX = cluster -> EAX = its first sector.
cluster_lba:
    sub eax, 2
    movzx ecx, byte [sec_per_cluster]
    mul ecx
    add eax, [DATA_LBA]
    ret

; EAX = cluster -> EAX = the next cluster of its chain (from the first FAT).
next_cluster:
    push eax
    shr eax, 7
    add eax, [FAT_LBA]
    mov bx, FAT_BUFFER
    call read_sector
    pop eax
    and eax, 127
    shl ax, 2
    mov si, ax
    mov eax, [si + FAT_BUFFER]
    and eax, 0x0FFFFFFF
    ret

%include "boot_io.inc"

name_io: db "IO      SYS"

    times 510 - ($ - $$) db 0
    db 0x55, 0xAA
