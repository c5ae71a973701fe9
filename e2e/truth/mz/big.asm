; A program whose second segment fills nearly 64 KiB: near calls and jumps
; across more than 32 KiB, displacements whose sign bit is set, targets that
; wrap past FFFFh and below 0000h, and a near call of the first segment whose
; target lies among the second segment's bytes.
format MZ
entry front:start
stack 100h

segment front
use16
start:  call far big:first
        call far big:last
        mov ax, back
        mov es, ax
        call 0F000h                     ; front:F000 lies inside big
        mov ah, 4Ch
        int 21h

segment big
use16
first:  call middle                     ; 7Fxxh ahead
        call last_near                  ; wraps below 0000h
        test ax, ax
        jz near last_near               ; 0F 84, wraps below 0000h
        jnz last_near                   ; short, wraps below 0000h
        mov cx, 4
.spin:  loop .spin
        jcxz tail_ret                   ; wraps below 0000h
        jmp short tail_ret              ; wraps below 0000h
        retf
        rb 7F00h - $                    ; work space, zero in the file
middle: push bp
        mov bp, sp
        call last_near                  ; displacement 80xxh: sign bit set
        cmp ax, 1
        je near last_near
        jb near first
        jmp first                       ; backwards more than 32 KiB
        rb 0FFC0h - $
last:   call last_near
        call far back:done
        retf
last_near:
        call first                      ; wraps past FFFFh
        call middle                     ; wraps past FFFFh
        test ax, ax
        jz first                        ; short, wraps past FFFFh
        loopne first
        jmp near first_again
        jmp short first
tail_ret:
        ret
        dw first, middle                ; data at the very end
first_again:
        jmp first

segment back
use16
done:   xor ax, ax
        retf
