; Stand-in for a DOS device driver of the boot file set: a character device whose
; initialisation says what it is and asks DOS to unload it again. Padded to the size of the
; driver it stands in for.
bits 16
org 0

    dd 0xFFFFFFFF           ; next driver: none
    dw 0x8000               ; character device
    dw strategy
    dw interrupt
    db "FFSTUB$ "           ; device name

request: dd 0

strategy:
    mov [cs:request], bx
    mov [cs:request + 2], es
    retf

interrupt:
    push ax
    push bx
    push dx
    push ds
    lds bx, [cs:request]
    cmp byte [bx + 2], 0    ; command 0: initialise
    jne .unknown
    push ds
    push cs
    pop ds
    mov dx, message
    mov ah, 0x09
    int 0x21
    pop ds
    mov word [bx + 14], 0   ; end of resident part: nothing stays
    mov [bx + 16], cs
    mov word [bx + 3], 0x0100
    jmp .done
.unknown:
    mov word [bx + 3], 0x8103
.done:
    pop ds
    pop dx
    pop bx
    pop ax
    retf

message: db "Fatforge stand-in driver: not part of the licensed DOS set; not loaded.", 13, 10, "$"
