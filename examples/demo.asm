; demo.asm: a small .COM program to try the reference finder on.
; Assemble with:  nasm -f bin -o demo.com -l demo.lst demo.asm
; (The listing counts file positions from 0; a .COM program is loaded at
; 100h, so add 100h for the addresses in the comments.)
;
; The routine `greet` at 010Dh is referred to four ways:
;   - by the near CALL at 0100h (E8h and a displacement),
;   - by MOV SI, greet at 0103h, whose operand at 0104h is the word 010Dh,
;   - by the near JMP at 010Ah (E9h and a displacement),
;   - as the first data word of the table at 011Ah.
; `briso demo.com 100 10D` lists all four.

        org     100h

start:  call    greet                   ; 0100: E8 0A 00
        mov     si, greet               ; 0103: BE 0D 01
        call    [table]                 ; 0106: FF 16 1A 01
        jmp     near greet              ; 010A: E9 00 00

greet:  mov     dx, message             ; 010D: BA 1E 01
        mov     ah, 9                   ; 0110: DOS, write a $-terminated text
        int     21h                     ; 0112
        ret                             ; 0114

finish: mov     ax, 4C00h               ; 0115: DOS, end the program
        int     21h                     ; 0118

        align   2
table:  dw      greet, finish           ; 011A: 0D 01 15 01

message:                                ; 011E
        db      'Hello from the demo', 13, 10, '$'
