; SPDX-License-Identifier: GPL-3.0-or-later
; FAT16 boot-sector code of a data card: starts an MS-DOS 7 style system when one is present.
;
; It fills boot-sector offsets 62 to 509 and is entered at offset 62 (0000:7C3E) through the
; jump at offset 0. It looks in the root directory for "WINBOOT SYS", then for "IO      SYS",
; reads the first four sectors of the file found to 0000:0700 and, when they carry "MZ" at
; 0700h and "BJ" at 0900h, enters them at 0070:0200 with DL = drive, SS:BP at the boot sector
; (0000:7C00), DI = the file's first cluster and the dword at SS:BP-6 = device sector of
; cluster 2. A card without such a file (every data card this program formats) gets
; "Invalid system disk", a failed read "Disk I/O error"; both end with a key press and INT 19h.

bits 16
cpu 386
%include "BootDisk.inc"

LOADADDR  equ 0x0700        ; the system file's first sectors go here
LOADSECS  equ 4
BUF       equ 0x7E00        ; one root-directory sector, behind the boot sector

uselba    equ -2            ; BYTE 1 when the INT 13h extensions are present (BP-relative)
data_lba  equ -6            ; DWORD device sector of cluster 2

org 0x7C3E

entry:
    xor ax, ax
    mov ss, ax
    mov sp, 0x7C00                      ; MOV SS holds interrupts off for this instruction
    mov bp, sp
    mov ds, ax
    mov es, ax
    cld
    pusha                               ; AX = 0 lands at BP-2: uselba starts cleared

    ProbeLbaExtensions BS16_DrvNum

    mov si, name_winboot
    call find_file
    jnc found
    mov si, name_io
    call find_file
    jc invalid

found:
    mov di, [bx + DIR_FstClusLO]
    lea ax, [di - 2]
    movzx cx, byte [bp + BPB_SecPerClus]
    mul cx
    push dx
    push ax
    pop eax
    add eax, [bp + data_lba]
    mov bx, LOADADDR
    mov cx, LOADSECS
.load:
    call read_sector
    inc eax
    add bx, 512
    loop .load
    cmp word [LOADADDR], "MZ"
    jne invalid
    cmp word [LOADADDR + 0x200], "BJ"
    jne invalid
    mov dl, [bp + BS16_DrvNum]
    jmp 0x0070:0x0200

invalid:
    mov si, msg_invalid
stop:
    call print
    mov si, msg_replace
    call print
    xor ax, ax
    int 0x16                            ; wait for a key
    int 0x19                            ; and boot again

PrintRoutine

; Looks for the 11-byte directory name at SI. CF clear and BX at the entry when found.
find_file:
    ; Root-directory sectors: entries / (BPB_BytsPerSec / 32), rounded up.
    mov bx, [bp + BPB_BytsPerSec]
    shr bx, 5
    jnz .perSector
    inc bx                              ; a BPB of fewer than 32 bytes a sector must not divide by 0
.perSector:
    mov ax, [bp + BPB_RootEntCnt]
    xor dx, dx
    div bx
    neg dx                              ; CF = a part-filled last sector
    adc ax, 0
    push ax
    movzx ax, byte [bp + BPB_NumFATs]
    mul word [bp + BPB_FATSz16]
    push dx
    push ax
    pop eax
    add eax, [bp + BPB_HiddSec]
    movzx ecx, word [bp + BPB_RsvdSecCnt]
    add eax, ecx                        ; EAX = first root-directory sector
    pop cx
    movzx edx, cx
    add edx, eax
    mov [bp + data_lba], edx
.sector:
    jcxz .absent
    mov bx, BUF
    call read_sector
.entry:
    cmp byte [bx], 0
    je .absent
    pusha
    mov di, bx
    mov cx, 11
    repe cmpsb
    popa
    je .done                            ; CF is clear after an equal compare

    add bx, 32
    jns .entry                          ; BUF + 512 is 8000h: the sign flips past the last entry
    inc eax
    loop .sector
.absent:
    stc
.done:
    ret

; Reads device sector EAX to ES:BX; on failure shows "Disk I/O error" and stops.
; All registers are kept.
read_sector:
    pushad
    mov dl, [bp + BS16_DrvNum]
    cmp byte [bp + uselba], 0
    je .chs
    ReadSectorLba
    lea sp, [si + DAP_Bytes]
    jmp .result
.chs:
    ; CHS from the BPB geometry; a cylinder beyond 1023 cannot be reached this way.
    movzx ecx, word [bp + BPB_SecPerTrk]
    movzx esi, word [bp + BPB_NumHeads]
    xor edx, edx
    div ecx
    inc dx
    mov cx, dx
    xor edx, edx
    div esi
    cmp eax, 1024
    cmc                                 ; CF = cylinder out of reach
    jc .result
    mov ch, al
    shl ah, 6
    or cl, ah
    mov dh, dl
    mov dl, [bp + BS16_DrvNum]
    mov ax, 0x0201
    int 0x13
.result:
    popad
    jnc .ok
    mov si, msg_io
    jmp stop
.ok:
    ret

msg_invalid  db "Invalid system disk", 0
msg_io       db "Disk I/O error", 0
msg_replace  db 13, 10, "Replace the disk, and then press any key", 0
name_io      db "IO      SYS"
name_msdos   db "MSDOS   SYS"       ; the second system file; the first one loads it
name_winboot db "WINBOOT SYS"

times 448 - ($ - $$) db 0
