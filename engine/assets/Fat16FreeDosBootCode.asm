; SPDX-License-Identifier: GPL-3.0-or-later
; FAT16 boot-sector code of a FreeDOS start disk: loads KERNEL.SYS and starts it.
;
; It fills boot-sector offsets 62 to 509 and is entered at offset 62 (0000:7C3E) through the
; jump at offset 0. It moves the whole boot sector to 1FE0:7C00 (linear 27A00h), because the
; kernel is loaded from 0060:0000 upward and may grow over 0000:7C00. It finds "KERNEL  SYS"
; anywhere in the root directory, follows the file's cluster chain through the first FAT and
; loads the whole file contiguously at 0060:0000, one sector per read: each read starts on a
; 512-byte boundary, so none crosses a 64 KiB DMA boundary. The kernel is entered with
; BL = DL = drive and SS:BP at the moved boot sector with its BPB.
;
; Positions come from the BPB: FAT 1 at BPB_HiddSec + BPB_RsvdSecCnt, the root directory
; BPB_NumFATs x BPB_FATSz16 sectors behind it, cluster 2 right after the root directory. The
; reads themselves are 512-byte BIOS sectors, and the FAT lookup and the directory scan count
; 512 bytes to a sector, the BPB_BytsPerSec of every volume this system builds.

bits 16
cpu 386
%include "BootDisk.inc"

BOOTSEG   equ 0x1FE0        ; segment of the moved boot sector; offsets stay as at 0000:7C00
LOADSEG   equ 0x0060        ; the kernel runs at 0060:0000
LASTSEG   equ 0x2700 - 0x20 ; last segment a kernel sector may go to: it must end below the
                            ; stack, which grows down from 1FE0:7BC0 (linear 279C0h)
BUF       equ 0x7E00        ; root-directory sector, behind the moved boot sector (BOOTSEG:7E00)
FATBUF    equ 0x8000        ; FAT sector (BOOTSEG:8000)

; Variables below the moved boot sector, addressed from BP = 7C00h. The kernel takes the word
; at SS:BP-14h for a command-line marker when it reads "CL"; it is cleared on purpose.
fat_lba   equ -4            ; DWORD device sector of FAT 1
data_lba  equ -8            ; DWORD device sector of cluster 2
fat_cache equ -12           ; DWORD device sector now in BUF when it holds a FAT sector
uselba    equ -16           ; BYTE 1 when the INT 13h extensions are present
cmdline   equ -0x14         ; WORD never left as "CL"

org 0x7C3E

entry:
    cli
    cld
    xor ax, ax
    mov ds, ax
    mov bp, 0x7C00
    mov si, bp
    mov di, bp
    mov ax, BOOTSEG
    mov es, ax
    mov cx, 256
    rep movsw
    jmp BOOTSEG:moved

moved:
    mov ds, ax
    mov ss, ax
    lea sp, [bp - 0x40]
    sti
    xor ecx, ecx
    mov [bp + cmdline], cx
    mov [bp + uselba], cl
    mov [bp + fat_cache], ecx           ; sector 0 is never a FAT sector: nothing cached yet

    mov si, msg_freedos
    call print

    ProbeLbaExtensions BS16_DrvNum

    ; Root-directory sectors: entries / (BPB_BytsPerSec / 32), rounded up.
    mov bx, [bp + BPB_BytsPerSec]
    shr bx, 5
    jz fail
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
    mov eax, [bp + BPB_HiddSec]
    movzx ecx, word [bp + BPB_RsvdSecCnt]
    add eax, ecx
    mov [bp + fat_lba], eax
    pop ecx
    add eax, ecx                        ; EAX = first root-directory sector
    pop cx
    movzx edx, cx
    add edx, eax
    mov [bp + data_lba], edx

    ; Search the root directory sector by sector; an entry starting with 0 ends it.
.dir_sector:
    jcxz fail
    mov bx, BUF
    call read_sector
    mov di, bx
.dir_entry:
    cmp byte [di], 0
    je fail
    pusha
    mov si, kernel_name
    mov cx, 11
    repe cmpsb
    popa
    jne .next
    test byte [di + DIR_Attr], ATTR_VOLUME_ID | ATTR_DIRECTORY
    jz found
.next:
    add di, 32
    jns .dir_entry                      ; BUF + 512 is 8000h: the sign flips past the last entry
    inc eax
    loop .dir_sector

fail:
    mov si, msg_err
    call print
    xor ax, ax
    int 0x16                            ; wait for a key
    int 0x19                            ; and boot again

PrintRoutine

found:
    mov si, [di + DIR_FstClusLO]
    push LOADSEG
    pop es
.cluster:
    ; SI = cluster: 2 to FFEFh is a data cluster; anything else here is a broken chain.
    cmp si, 2
    jb fail
    cmp si, 0xFFF0
    jae fail
    movzx eax, si
    dec ax
    dec ax
    movzx ecx, byte [bp + BPB_SecPerClus]
    mul ecx
    add eax, [bp + data_lba]
.sector:
    mov bx, es
    cmp bx, LASTSEG
    ja fail                             ; the kernel would overwrite the stack
    xor bx, bx
    call read_sector
    mov bx, es
    add bx, 512 / 16
    mov es, bx
    inc eax
    loop .sector

    ; Next cluster: FAT16 entry SI is the word at byte 2 x SI of FAT 1 (256 to a sector).
    push es
    push ds
    pop es
    mov ax, si
    movzx eax, ah
    add eax, [bp + fat_lba]
    mov bx, FATBUF
    cmp eax, [bp + fat_cache]
    je .cached
    mov [bp + fat_cache], eax
    call read_sector
.cached:
    and si, 0xFF
    shl si, 1
    mov si, [bx + si]
    pop es
    cmp si, 0xFFF8
    jb .cluster

    mov bl, [bp + BS16_DrvNum]
    mov dl, bl
    jmp LOADSEG:0

; Reads device sector EAX to ES:BX; stops the boot with " err" when the read fails.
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
    jecxz .bad
    test si, si
    jz .bad
    xor edx, edx
    div ecx
    inc dx
    mov cx, dx                          ; CL = sector (1-based)
    xor edx, edx
    div esi                             ; EAX = cylinder, DL = head
    cmp eax, 1023
    ja .bad
    mov ch, al
    shl ah, 6
    or cl, ah
    mov dh, dl
    mov dl, [bp + BS16_DrvNum]
    mov ax, 0x0201
    int 0x13
    jmp .result
.bad:
    stc
.result:
    popad
    jc fail
    ret

msg_freedos db "FreeDOS", 0
msg_err     db " err", 0
kernel_name db "KERNEL  SYS"

times 448 - ($ - $$) db 0
