; Master boot record: moves itself to 0x0600, finds the active partition, loads its first
; sector to 0x7C00 (BIOS extended read, else CHS from the BIOS geometry) and jumps to it with
; DL = boot drive and DS:SI = the partition entry. The partition table (from 0x1BE) and the
; signature are laid over this template when a disk image is built.
bits 16
org 0x0600

start:
    cli
    xor ax, ax
    mov ss, ax
    mov sp, 0x7C00
    mov ds, ax
    mov es, ax
    sti
    cld
    mov si, 0x7C00
    mov di, 0x0600
    mov cx, 256
    rep movsw
    jmp 0:relocated

relocated:
    mov [drive], dl
    mov si, table
    mov cx, 4
.scan:
    mov al, [si]
    cmp al, 0x80
    je .found
    test al, al
    jnz invalid
    add si, 16
    loop .scan
    mov si, msg_missing
    jmp fail
.found:
    ; every other entry must be inactive
    mov di, si
.rest:
    add di, 16
    dec cx
    jz .load
    cmp byte [di], 0
    jne invalid
    jmp .rest
.load:
    mov [entry], si
    mov eax, [si + 8]
    mov bx, 0x7C00
    call read_sector
    jc load_error
    cmp word [0x7DFE], 0xAA55
    jne missing
    mov si, [entry]
    mov dl, [drive]
    jmp 0:0x7C00

; Reads the sector at LBA EAX to ES:BX. CF set on failure.
read_sector:
    pushad
    push dword 0
    push eax
    push es
    push bx
    push word 1
    push word 16
    mov si, sp
    mov ah, 0x42
    mov dl, [drive]
    int 0x13
    add sp, 16
    jnc .done
    ; no extended read: CHS from the BIOS geometry
    popad
    pushad
    push eax
    push es
    mov ah, 0x08
    mov dl, [drive]
    int 0x13
    pop es
    pop eax
    jc .done
    movzx ebp, cl
    and bp, 0x3F            ; sectors per track
    jz .fail
    movzx edi, dh
    inc di                  ; heads
    xor edx, edx
    div ebp
    inc dx
    mov cl, dl              ; sector
    xor edx, edx
    div edi                 ; eax = cylinder, edx = head
    cmp eax, 1023
    ja .fail
    mov dh, dl
    mov ch, al
    shl ah, 6
    or cl, ah
    mov dl, [drive]
    mov ax, 0x0201
    int 0x13
    jmp .done
.fail:
    stc
.done:
    popad
    ret

invalid:
    mov si, msg_invalid
    jmp fail
load_error:
    mov si, msg_load
    jmp fail
missing:
    mov si, msg_missing
fail:
    lodsb
    test al, al
    jz hang
    out 0xE9, al
    mov ah, 0x0E
    mov bx, 7
    int 0x10
    jmp fail
hang:
    hlt
    jmp hang

msg_invalid: db "Invalid partition table", 13, 10, 0
msg_load:    db "Error loading operating system", 13, 10, 0
msg_missing: db "Missing operating system", 13, 10, 0

drive: db 0
entry: dw 0

    times 0x1BE - ($ - $$) db 0
table:
    times 64 db 0
    db 0x55, 0xAA
