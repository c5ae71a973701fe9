; A small DOS program in five segments: the main code, a library of far
; routines, a code segment with tables and strings among its instructions,
; data and a stack. Every kind of near and far branch appears in more than
; one segment; every segment is named by a relocation or the header.
format MZ
entry main:start
stack 256

segment main
use16
start:  mov ax, texts
        mov ds, ax
        call far lib:clear_screen
        call read_args
        jc .usage
        mov si, banner
        call far lib:print_string
        call count_words
        call far lib:print_number
        call far tables:dispatch
        jmp short .done
.usage: mov si, usage_text
        call far lib:print_string
        mov al, 1
        jmp near quit
.done:  xor al, al
        jmp quit

; Sets CF when the command line is empty.
read_args:
        push es
        mov ah, 62h
        int 21h
        mov es, bx
        mov cl, [es:80h]
        xor ch, ch
        jcxz .empty
        mov di, 81h
.skip:  cmp byte [es:di], ' '
        jne .found
        inc di
        loop .skip
.empty: pop es
        stc
        ret
.found: mov [args_at], di
        mov [args_len], cx
        pop es
        clc
        ret

; Counts the words of the command line into AX.
count_words:
        push es
        push bx
        mov ah, 62h
        int 21h
        mov es, bx
        mov di, [args_at]
        mov cx, [args_len]
        xor ax, ax
        mov dl, ' '
.next:  cmp byte [es:di], ' '
        je .blank
        cmp dl, ' '
        jne .same
        inc ax
.same:  mov dl, [es:di]
        jmp short .step
.blank: mov dl, ' '
.step:  inc di
        loopne .next_check
        jmp short .out
.next_check:
        jcxz .out
        jmp .next
.out:   pop bx
        pop es
        ret

quit:   mov ah, 4Ch
        int 21h
        jmp far 0F000h:0FFF0h           ; never reached: the reset vector

segment lib
use16
clear_screen:
        push ax
        mov ax, 0003h
        int 10h
        pop ax
        retf

; Writes the zero-terminated string at DS:SI.
print_string:
        push ax
        push dx
.char:  lodsb
        test al, al
        jz .end
        call put_char
        jmp .char
.end:   pop dx
        pop ax
        retf

; Writes AX in decimal.
print_number:
        push ax
        push bx
        push cx
        push dx
        mov bx, 10
        xor cx, cx
.divide:
        xor dx, dx
        div bx
        push dx
        inc cx
        test ax, ax
        jnz .divide
.digit: pop ax
        add al, '0'
        call put_char
        loop .digit
        call new_line
        pop dx
        pop cx
        pop bx
        pop ax
        retf

new_line:
        mov al, 13
        call put_char
        mov al, 10
put_char:
        push dx
        mov dl, al
        mov ah, 2
        int 21h
        pop dx
        ret

segment tables
use16
; Runs the handler that the first character of the command line selects.
dispatch:
        push bx
        push si
        mov bl, [first_char]
        sub bl, 'a'
        cmp bl, handler_count
        jae .none
        xor bh, bh
        shl bx, 1
        call word [cs:handlers + bx]
        jmp short .out
.none:  mov si, unknown_text
        call far lib:print_string
.out:   pop si
        pop bx
        retf

handlers:
        dw on_a, on_b, on_c
handler_count = ($ - handlers) / 2
; Bytes that look like branches to a sweep that walks into them.
signature:
        db 0E8h, 0E9h, 0EBh, 9Ah, 0Fh, 85h, 0E2h, 74h, 'loxa', 0EAh

on_a:   mov si, a_text
        jmp near say
on_b:   mov si, b_text
        cmp byte [first_char + 1], 0
        je near say
        mov si, b_long_text
        jmp say
on_c:   push cx
        mov cx, 3
.again: mov si, c_text
        call say
        cmp byte [first_char], 'C'
        loope .again
        pop cx
        ret
say:    call far lib:print_string
        ret

segment texts
banner        db 'words: ', 0
usage_text    db 'usage: count WORDS...', 13, 10, 0
unknown_text  db 'no such command', 13, 10, 0
a_text        db 'a', 13, 10, 0
b_text        db 'b', 13, 10, 0
b_long_text   db 'b, at length', 13, 10, 0
c_text        db 'c', 13, 10, 0
first_char    db 'a', 0
args_at       dw 0
args_len      dw 0
