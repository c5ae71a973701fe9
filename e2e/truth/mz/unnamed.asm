; A program whose last two segments no relocation names: a table of 48 KiB
; and code loaded after it, which the first segment reaches by a far jump
; computed at run time. The header names only segment 0, so the overlay's
; code has the home segment 0 up to 64 KiB and 1000h past it, and a near
; branch across that line has its target in the home segment of its own
; position: 64 KiB away from where the processor, with CS at the overlay,
; would take it. The checks hold loxa to that rule of homes.
format MZ
entry main:start
stack 100h

segment main
use16
start:  call setup
        mov ax, cs
        add ax, overlay_paragraph       ; where the overlay segment lies
        push ax
        xor ax, ax
        push ax
        retf                            ; to overlay:0000
setup:  mov cx, 16
.wait:  loop .wait
        ret
overlay_paragraph = overlay - main

segment table
        rb 0C000h

segment overlay
use16
resume: call helper                      ; past 64 KiB above segment 0
        test ax, ax
        jz near helper
        jcxz .out
        jmp short resume
.out:   call near_work
        mov ah, 4Ch
        int 21h
near_work:
        xor ax, ax
        ret
        rb 4000h - $                    ; the overlay's data
helper: call near_work                  ; home 1000h, back below 64 KiB
        jnz helper
        loop helper
        ret
