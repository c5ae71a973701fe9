; A boot sector, loaded at 7C00h: it reads the next sector and jumps to it,
; retrying on errors. The image is searched with -o 7C00.
        bits 16
        org 7C00h

start:  jmp short begin
        nop
        db 'LOXABOOT'                       ; the name field of the boot record
        times 59 - ($ - $$) db 0
begin:  xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 7C00h
        mov si, hello
        call print
        mov cx, 3
.retry: call read_sector
        jnc .loaded
        call reset
        loop .retry
        mov si, failed
        call print
.halt:  hlt
        jmp short .halt
.loaded:
        jmp 0000h:7E00h

read_sector:
        mov ax, 0201h
        mov bx, 7E00h
        push cx
        mov cx, 0002h
        xor dh, dh
        int 13h
        pop cx
        ret

reset:  xor ax, ax
        int 13h
        ret

print:  lodsb
        test al, al
        jz .end
        mov ah, 0Eh
        int 10h
        jmp print
.end:   ret

hello   db 'loading', 13, 10, 0
failed  db 'disk error', 13, 10, 0
        times 510 - ($ - $$) db 0
        dw 0AA55h
