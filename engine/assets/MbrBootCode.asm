; SPDX-License-Identifier: GPL-3.0-or-later
; Master boot record program: starts the active partition of the card it was loaded from.
;
; The BIOS loads it to 0000:7C00 with DL = boot drive. It moves itself to 0000:0600, looks for
; the one active entry of the partition table (or, when the table has none, for an active
; logical partition inside an extended partition), reads that partition's first sector to
; 0000:7C00 by the entry's start-sector field alone and runs it with DL = drive and DS:SI at
; the entry. The CHS fields of the entry are never used: BIOSes report geometries (SeaBIOS:
; 16 heads x 63 sectors on small disks) that do not match the one the entry was written with.
;
; DL holds the drive number from start to end; only the disk read changes it, and restores it.

bits 16
cpu 386
%include "BootDisk.inc"

RELOC     equ 0x0600        ; where the program runs after moving itself
LOADADDR  equ 0x7C00        ; where the BIOS put it and where the partition's sector goes
EBRBUF    equ 0x0800        ; extended boot records, behind the moved program
MAX_EBRS  equ 64            ; longest logical-partition chain followed (a looped chain must end)
TRIES     equ 4             ; reads of one sector before giving up (a reset between them)
extbase   equ 0x0500        ; DWORD first sector of the extended partition being walked

org RELOC

start:
    ; These first bytes must not look like a FAT boot-sector jump (EB xx 90 or E9 xx 90): a
    ; sector 0 of that shape is taken for a volume without a partition table. No CLI: the
    ; processor holds interrupts off for the instruction after MOV SS, which sets SP.
    xor ax, ax
    mov ss, ax
    mov sp, LOADADDR
    mov ds, ax
    mov es, ax
    sti
    cld
    mov si, sp
    mov di, RELOC
    mov cx, 256
    rep movsw
    jmp 0:relocated

relocated:
    ; INT 13h AH=41h: extensions present when BX comes back AA55h and CX bit 0 (packet calls) is set.
    push dx
    mov ah, 0x41
    mov bx, 0x55AA
    int 0x13
    pop dx
    jc .probed
    cmp bx, 0xAA55
    jne .probed
%ifndef FORCE_CHS                       ; test builds take the CHS path on any BIOS
    and cl, 1
    mov [uselba], cl
%endif
.probed:
    mov si, RELOC + MBR_PartTable
    xor di, di
    mov cx, 4
.scan:
    test byte [si + PE_Status], 0x80
    jz .next
    test di, di
    jnz multiple
    mov di, si
.next:
    add si, 16
    loop .scan
    xchg si, di
    test si, si
    jz search_extended
    mov eax, [si + PE_StartLba]

; EAX = first sector of the partition, SI = its entry.
load_boot:
    mov bx, LOADADDR
    call read_sector
    jc load_error
    cmp word [LOADADDR + MBR_Signature], 0xAA55
    jne missing
    jmp 0:LOADADDR

multiple:
    mov si, msg_multiple
    jmp stop
load_error:
    mov si, msg_load
    jmp stop
missing:
    mov si, msg_missing
stop:
    lodsb
    test al, al
    jz .shown
    mov ah, 0x0E
    mov bx, 7
    int 0x10
    jmp stop
.shown:
    int 0x18                    ; back to the BIOS: next boot device or its own message
    jmp $

; No active primary entry: look through each extended partition's chain of extended boot
; records. Entry 0 of an EBR is the logical partition (start relative to that EBR), entry 1
; links to the next EBR (start relative to the extended partition, kept in EDI).
search_extended:
    mov si, RELOC + MBR_PartTable
    mov cx, 4
.entry:
    mov al, [si + PE_Type]
    cmp al, 0x05
    je .walk
    cmp al, 0x0F
    je .walk
    cmp al, 0x85
    jne .next_entry
.walk:
    mov eax, [si + PE_StartLba]
    mov edi, eax
    mov bp, MAX_EBRS
.ebr:
    mov bx, EBRBUF
    call read_sector
    jc load_error
    cmp word [EBRBUF + MBR_Signature], 0xAA55
    jne .next_entry
    test byte [EBRBUF + MBR_PartTable + PE_Status], 0x80
    jz .link
    add eax, [EBRBUF + MBR_PartTable + PE_StartLba]
    mov [EBRBUF + MBR_PartTable + PE_StartLba], eax     ; the entry handed on carries the absolute start
    mov si, EBRBUF + MBR_PartTable
    jmp load_boot
.link:
    mov eax, [EBRBUF + MBR_PartTable + 16 + PE_StartLba]
    test eax, eax
    jz .next_entry
    add eax, edi
    dec bp
    jnz .ebr
.next_entry:
    add si, 16
    loop .entry
    jmp missing

; Reads sector EAX of drive DL to ES:BX. CF set on failure; all registers kept.
read_sector:
    pushad
    mov bp, sp
    mov di, TRIES
.try:
    ; EAX as the caller passed it, from the PUSHAD frame; DL is still the caller's on the first try
    ; and put back by .retry after a failed one.
    mov eax, [bp + 28]
    cmp byte [uselba], 0
    je .chs
    ReadSectorLba
    mov sp, bp
    jmp .result
.chs:
    ; Without extensions: the BIOS's own geometry (AH=08h) turns the sector into CHS.
    push es
    push di
    mov ah, 0x08
    int 0x13
    pop di
    pop es
    jc .retry
    and ecx, 0x3F
    jz .fail
    movzx esi, dh
    inc si
    mov eax, [bp + 28]
    xor edx, edx
    div ecx
    inc dx
    push dx
    xor edx, edx
    div esi
    pop cx
    cmp eax, 1023
    ja .fail
    mov ch, al
    shl ah, 6
    or cl, ah
    mov dh, dl
    mov dl, [bp + 20]
    mov bx, [bp + 16]           ; AH=08h may have changed BX
    mov ax, 0x0201
    int 0x13
.result:
    jnc .done
.retry:
    mov dl, [bp + 20]
    xor ax, ax
    int 0x13
    dec di
    jnz .try
.fail:
    stc
.done:
    popad
    ret

msg_multiple db "Multiple active partitions.", 13, 10, 0
msg_load     db "Operating system load error.", 13, 10, 0
msg_missing  db "Missing operating system.", 13, 10, 0

; Bytes 440 to 443 of the sector are the disk identifier, which every format sets afresh; the
; program ends before them. Bytes 444 and 445 are written as zero, so their copy at 0000:0600
; serves as the flag below, clear until the extensions are found.
uselba       equ RELOC + MBR_DiskId + 4   ; 1 when the INT 13h extensions are present

%if ($ - $$) > MBR_DiskId
%error "MBR program does not fit in front of the disk identifier"
%endif
