; SPDX-License-Identifier: GPL-3.0-or-later
; Test stand-in for an MS-DOS 7 style IO.SYS: four sectors with "MZ" at 0 and "BJ" at 200h.
;
; The boot code enters it at 0070:0200, on the "BJ" itself (INC DX / DEC DX, which cancel out).
; It writes one line to port E9h: <NAME> cs= ip= dl= ss= bp= di=, then ends the run. NAME
; (-DNAME="...") tells apart the files the boot code may choose from.

bits 16
cpu 386
%include "TestReport.inc"
org 0

    db "MZ"
    times 0x200 - ($ - $$) db 0

entry:
    db "BJ"
    mov [cs:in_dx], dx
    mov [cs:in_ss], ss
    mov [cs:in_bp], bp
    mov [cs:in_di], di
    call .here
.here:
    pop ax
    sub ax, .here - entry
    mov [cs:in_ip], ax
    mov ax, cs
    mov ds, ax
    cld

    mov si, name
    call put_str
    mov ax, cs
    movzx eax, ax
    field "cs", 4
    movzx eax, word [in_ip]
    field "ip", 4
    movzx eax, byte [in_dx]
    field "dl", 2
    movzx eax, word [in_ss]
    field "ss", 4
    movzx eax, word [in_bp]
    field "bp", 4
    movzx eax, word [in_di]
    field "di", 4
    jmp finish

%include "TestReportCode.inc"

name  db NAME, 0
in_dx dw 0
in_ss dw 0
in_bp dw 0
in_di dw 0
in_ip dw 0

times 4 * 512 - ($ - $$) db 0
