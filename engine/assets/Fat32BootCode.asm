; SPDX-License-Identifier: GPL-3.0-or-later
; FAT32 boot-sector code: checks the BPB, loads the continuation sector and runs it.
;
; It fills boot-sector offsets 90 to 509 and is entered at offset 90 (0000:7C5A) through the
; jump EB 58 90 at offset 0. The stack lies below 0000:7C00; the drive is the one BS_DrvNum
; names. A BPB with BPB_FATSz16 other than 0 or BPB_FSVer above 0 is not one this code
; understands: it stops with its message. Otherwise it reads relative sector 12 (BPB_HiddSec
; + 12) to 0000:8000 and jumps there. The continuation reuses this sector's disk read, its
; messages and the loader name through fixed addresses at its end (Fat32Handoff.inc).
;
; Reads use the INT 13h extensions whenever the BIOS has them: BIOSes report geometries that
; differ from the BPB's (SeaBIOS: 16 heads for small disks), so CHS addresses from the BPB are
; right only on a BIOS that agrees with it. Without extensions, CHS from BPB_SecPerTrk and
; BPB_NumHeads reaches the first 1024 cylinders; a sector beyond them is a disk error.

bits 16
cpu 386
%include "BootDisk.inc"
%include "Fat32Handoff.inc"

uselba    equ -2            ; BYTE 1 when the INT 13h extensions are present (BP-relative)
cur_lba   equ -6            ; DWORD device sector being read
TRIES     equ 3

org 0x7C5A

entry:
    xor ax, ax
    mov ss, ax
    mov sp, 0x7C00                      ; MOV SS holds interrupts off for this instruction
    mov bp, sp
    mov ds, ax
    mov es, ax
    cld
    pusha                               ; AX = 0 lands at BP-2: uselba starts cleared

    cmp [bp + BPB_FATSz16], ax
    jne stop_missing
    cmp [bp + BPB_FSVer], ax
    jne stop_missing

    ProbeLbaExtensions BS32_DrvNum

    mov eax, F32_ContinueSec
    mov bx, F32_ContinueAddr
    call read_sector
    jc stop_disk
    cmp word [F32_ContinueAddr + 510], 0xAA55
    jne stop_missing
    mov dl, [bp + BS32_DrvNum]
    jmp 0:F32_ContinueAddr

; Reads volume-relative sector EAX to ES:BX. CF set on failure; all registers kept.
; A failed read is tried again after a reset of the disk system, TRIES times in all.
read_sector:
    pushad
    add eax, [bp + BPB_HiddSec]
    mov [bp + cur_lba], eax
    mov di, TRIES
.try:
    mov eax, [bp + cur_lba]
    mov dl, [bp + BS32_DrvNum]
    cmp byte [bp + uselba], 0
    je .chs
    ReadSectorLba
    lea sp, [si + DAP_Bytes]
    jmp .check
.chs:
    movzx ecx, word [bp + BPB_SecPerTrk]
    movzx esi, word [bp + BPB_NumHeads]
    jecxz .fail
    test si, si
    jz .fail
    xor edx, edx
    div ecx
    inc dx
    mov cx, dx                          ; CL = sector (1-based)
    xor edx, edx
    div esi                             ; EAX = cylinder, DL = head
    cmp eax, 1024
    jae .fail                           ; beyond what CHS can address
    mov ch, al
    shl ah, 6
    or cl, ah
    mov dh, dl
    mov dl, [bp + BS32_DrvNum]
    mov ax, 0x0201
    int 0x13
.check:
    jnc .result
    xor ax, ax
    mov dl, [bp + BS32_DrvNum]
    int 0x13
    dec di
    jnz .try
.fail:
    stc
.result:
    popad
    ret

stop_missing:
    mov si, msg_remove
    jmp stop
stop_disk:
    mov si, msg_disk
stop:
    call print
    mov si, msg_press
    call print
    xor ax, ax
    int 0x16                            ; wait for a key
    int 0x19                            ; and boot again

PrintRoutine

msg_remove db 13, 10, "Remove disks or other media.", 0
msg_disk   db 13, 10, "Disk error", 0
msg_press  db 13, 10, "Press any key to restart", 13, 10, 0

; The fixed part the continuation sector relies on (Fat32Handoff.inc).
times (F32_LoaderName - 0x7C5A) - ($ - $$) db 0
    db "NTLDR      "
    dw read_sector
    dw stop_missing
    dw stop_disk
%if ($ - $$) != 420
%error "FAT32 boot code must be exactly 420 bytes"
%endif
