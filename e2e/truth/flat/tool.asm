; A .COM tool that upper-cases its command line: near calls and jumps, short
; and near conditional jumps, LOOP and its relatives, a jump table and strings
; among the instructions, far calls and jumps to absolute addresses, and a
; call whose target wraps below 0100h.
        cpu 386
        bits 16
        org 100h

start:  jmp short main
        db 'UPCASE', 0E8h, 0E9h                    ; a signature a sweep walks into
main:   call parse
        jc usage
        call upcase
        call print_line
        mov bl, [mode]
        and bx, 3
        shl bx, 1
        call [actions + bx]
        jmp near finish
usage:  mov dx, usage_text
        call print_dollar
        mov al, 1
        jmp finish

actions: dw act_none, act_beep, act_count, act_none

parse:  mov cl, [80h]
        xor ch, ch
        jcxz .empty
        mov si, 81h
.blank: cmp byte [si], ' '
        jne .word
        inc si
        loop .blank
.empty: stc
        ret
.word:  mov [text_at], si
        mov [text_len], cx
        clc
        ret

upcase: mov si, [text_at]
        mov cx, [text_len]
.next:  mov al, [si]
        cmp al, 'a'
        jb .keep
        cmp al, 'z'
        ja .keep
        sub al, 20h
        mov [si], al
.keep:  inc si
        loop .next
        ret

print_line:
        mov si, [text_at]
        mov cx, [text_len]
.char:  lodsb
        call put_char
        cmp al, 13
        loopne .char
        call new_line
        ret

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

print_dollar:
        mov ah, 9
        int 21h
        ret

act_none:
        ret
act_beep:
        mov al, 7
        jmp put_char
act_count:
        mov cx, [text_len]
        mov al, '0'
.tens:  cmp cx, 10
        jb near .units
        inc al
        sub cx, 10
        jmp short .tens
.units: call put_char
        mov al, cl
        add al, '0'
        call put_char
        repe cmpsb
        loope .done
.done:  jmp new_line

finish: mov ah, 4Ch
        int 21h
        call 0F000h:0E05Bh                  ; never reached: far entries of a ROM
        jmp 0F000h:0FFF0h
        call 0FFF0h                         ; wraps below 0100h, into the PSP's segment

usage_text db 'usage: upcase TEXT', 13, 10, '$'
mode       db 2
text_at    dw 0
text_len   dw 0
