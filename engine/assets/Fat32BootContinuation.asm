; SPDX-License-Identifier: GPL-3.0-or-later
; FAT32 boot continuation, relative sector 12: finds the loader in the root directory and starts it.
;
; The boot sector loads it to 0000:8000 and enters it with BP = 7C00h at the boot sector in
; memory (Fat32Handoff.inc). It walks the root directory's cluster chain from BPB_RootClus,
; looks for the loader name the boot sector carries, follows the file's chain through the FAT
; that BPB_ExtFlags names as active (bit 7 set: FAT number bits 0-3; clear: the FATs are
; mirrored and the first serves) and loads the file whole, cluster by cluster, at 2000:0000,
; one sector per read so that no read crosses a 64 KiB boundary. The loader runs with
; DL = drive. Disk errors and broken chains stop with the boot sector's "Disk error", a
; missing loader with its "Remove disks or other media.".

bits 16
cpu 386
%include "BootDisk.inc"
%include "Fat32Handoff.inc"

DIRBUF    equ 0x8200        ; one root-directory sector
FATBUF    equ 0x8400        ; one FAT sector
LOADSEG   equ 0x2000        ; the loader runs at 2000:0000
LASTSEG   equ 0x9000 - 0x20 ; last segment a loader sector may go to: the loader must stay below
                            ; 9000:0000, clear of the extended BIOS data area under A000:0000
MAXCLUS   equ 0x0FFFFFF7    ; 0FFFFFF7h marks a bad cluster, anything above the end of a chain

org F32_ContinueAddr

entry:
    ; The walk counts in 512-byte sectors (128 FAT entries, 16 directory entries to a sector),
    ; the size every FAT32 volume of this system has; any other is refused, not misread.
    cmp word [bp + BPB_BytsPerSec], 512
    jne disk_error

    ; FAT start (relative): reserved sectors + active FAT x BPB_FATSz32.
    movzx ebx, word [bp + BPB_RsvdSecCnt]
    mov ecx, [bp + BPB_FATSz32]
    movzx eax, byte [bp + BPB_ExtFlags]
    test al, 0x80
    jnz .single
    xor ax, ax
.single:
    and al, 0x0F
    mul ecx
    add eax, ebx
    mov [fat_start], eax
    movzx eax, byte [bp + BPB_NumFATs]
    mul ecx
    add eax, ebx
    mov [data_start], eax
    cmp byte [bp + BPB_SecPerClus], 0
    je disk_error

    mov eax, [bp + BPB_RootClus]
.dir_cluster:
    dec word [guard]                    ; a chain longer than 65535 clusters is a loop
    jz disk_error
    mov [cluster], eax
    call first_sector
.dir_sector:
    mov bx, DIRBUF
    call [F32_ReadVector]
    jc disk_error
.dir_entry:
    cmp byte [bx], 0
    je missing                          ; end of the directory
    pusha
    mov si, F32_LoaderName
    mov di, bx
    mov cx, 11
    repe cmpsb
    popa
    jne .next
    test byte [bx + DIR_Attr], ATTR_VOLUME_ID | ATTR_DIRECTORY
    jz found
.next:
    add bx, 32
    cmp bx, DIRBUF + 512
    jb .dir_entry
    inc eax
    loop .dir_sector
    mov eax, [cluster]
    call next_cluster
    jnc .dir_cluster
    jmp missing

found:
    mov ax, [bx + DIR_FstClusHI]
    shl eax, 16
    mov ax, [bx + DIR_FstClusLO]
    cmp eax, 2
    jb missing                          ; an empty file has no cluster to run
    push LOADSEG
    pop es
.file_cluster:
    mov [cluster], eax
    call first_sector
.file_sector:
    mov bx, es
    cmp bx, LASTSEG
    ja disk_error
    xor bx, bx
    call [F32_ReadVector]
    jc disk_error
    mov bx, es
    add bx, 512 / 16
    mov es, bx
    inc eax
    loop .file_sector
    mov eax, [cluster]
    call next_cluster
    jnc .file_cluster

    mov dl, [bp + BS32_DrvNum]
    jmp LOADSEG:0

missing:
    jmp [F32_MissingVector]
disk_error:
    jmp [F32_DiskErrVector]

; EAX = cluster -> EAX = its first relative sector, CX = sectors per cluster.
; A number outside 2 .. 0FFFFFF6h is a broken chain.
first_sector:
    cmp eax, 2
    jb disk_error
    cmp eax, MAXCLUS
    jae disk_error
    dec eax
    dec eax
    movzx ecx, byte [bp + BPB_SecPerClus]
    mul ecx
    add eax, [data_start]
    ret

; EAX = cluster -> EAX = the next one from the active FAT (28 bits); CF set at the end of the
; chain (0FFFFFF8h and above). Keeps ES.
next_cluster:
    push es
    push bx
    push 0
    pop es
    movzx bx, al
    and bl, 0x7F
    shl bx, 2                           ; 128 entries of 4 bytes to a sector
    shr eax, 7
    add eax, [fat_start]
    cmp eax, [fat_cached]
    je .cached
    mov [fat_cached], eax
    push bx
    mov bx, FATBUF
    call [F32_ReadVector]
    pop bx
    jc disk_error
.cached:
    mov eax, [FATBUF + bx]
    and eax, 0x0FFFFFFF
    cmp eax, 0x0FFFFFF8
    cmc
    pop bx
    pop es
    ret

fat_start  dd 0
data_start dd 0
fat_cached dd 0             ; relative sector 0 is the boot sector, never a FAT sector
cluster    dd 0
guard      dw 0xFFFF

times 510 - ($ - $$) db 0
    dw 0xAA55
