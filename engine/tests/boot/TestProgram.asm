; SPDX-License-Identifier: GPL-3.0-or-later
; Test stand-in for the file a boot program starts (KERNEL.SYS, NTLDR): reports what it received.
;
; Built with -DNAME="..." and -DSECTORS=n. The file is SECTORS sectors long: this code in the
; first CODE_SECTORS, then every word of sector k holds k XOR 5A5Ah, so a missing, misplaced or
; repeated sector shows as a bad stamp. It writes one line to port E9h:
;   <NAME> cs= ip= bl= dl= ss= bp= at= sig= bps= t16= t32= m14= hidd= sectors= bad=
; cs:ip of its first byte, BL and DL as received, SS:BP and its linear address, the signature
; word, bytes per sector, the file-system type texts at offsets 54 and 82 (5 bytes, hex) and
; the word at SS:BP-14h of the boot sector that SS:BP points at, BPB_HiddSec, the number of
; sectors it expected and how many of them carry a wrong stamp.

bits 16
cpu 386
%include "TestReport.inc"

%ifndef SECTORS
%error "SECTORS must be given"
%endif

CODE_SECTORS equ 2

org 0

start:
    mov [cs:in_bx], bx
    mov [cs:in_dx], dx
    mov [cs:in_ss], ss
    mov [cs:in_bp], bp
    call .here
.here:
    pop ax
    sub ax, .here - start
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
    movzx eax, byte [in_bx]
    field "bl", 2
    movzx eax, byte [in_dx]
    field "dl", 2
    movzx eax, word [in_ss]
    field "ss", 4
    movzx eax, word [in_bp]
    field "bp", 4
    movzx eax, word [in_ss]
    shl eax, 4
    movzx ebx, word [in_bp]
    add eax, ebx
    field "at", 8

    mov es, [in_ss]
    mov di, [in_bp]
    movzx eax, word [es:di + 510]
    field "sig", 4
    movzx eax, word [es:di + 11]
    field "bps", 4
    mov bx, 54
    call put_text5
    mov bx, 82
    call put_text5
    movzx eax, word [es:di - 0x14]
    field "m14", 4
    mov eax, [es:di + 28]
    field "hidd", 8
    mov eax, SECTORS
    field "sectors", 4

    ; Check the stamps of sectors CODE_SECTORS .. SECTORS-1.
    xor edx, edx                        ; bad sectors
    mov bx, CODE_SECTORS
.sector:
    cmp bx, SECTORS
    jae .checked
    mov ax, bx
    shl ax, 5                           ; 512 bytes = 20h paragraphs
    mov si, cs
    add ax, si
    mov es, ax
    xor di, di
    mov ax, bx
    xor ax, 0x5A5A
    mov cx, 256
    repe scasw
    je .good
    inc edx
.good:
    inc bx
    jmp .sector
.checked:
    mov eax, edx
    field "bad", 4
    jmp finish

; Writes " tNN=" and the 5 bytes at ES:DI+BX in hex (NN = BX).
put_text5:
    push bx
    mov si, t_prefix
    call put_str
    mov ax, bx
    call put_dec2
    mov al, '='
    out DEBUGCON, al
    mov cx, 5
.byte:
    push cx
    movzx eax, byte [es:di + bx]
    mov cl, 2
    call put_hex
    pop cx
    inc bx
    loop .byte
    pop bx
    ret

; Writes AL (below 100) as two decimal digits.
put_dec2:
    push ax
    aam                                 ; AH = tens, AL = units
    add ax, '00'
    xchg al, ah
    out DEBUGCON, al
    xchg al, ah
    out DEBUGCON, al
    pop ax
    ret

%include "TestReportCode.inc"

name     db NAME, 0
t_prefix db " t", 0
in_bx    dw 0
in_dx    dw 0
in_ss    dw 0
in_bp    dw 0
in_ip    dw 0

times CODE_SECTORS * 512 - ($ - $$) db 0

%assign k CODE_SECTORS
%rep SECTORS - CODE_SECTORS
    times 256 dw (k ^ 0x5A5A)
%assign k k + 1
%endrep
