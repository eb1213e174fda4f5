#!/usr/bin/env python3
"""Builds the boot file set stand-ins: one file per resource id, each of the exact size of
the DOS file it stands in for. Programs come from the assembled stubs, padded with zeros;
text files are our own texts, padded with comment lines.

usage: make_boot_files.py OUT_DIR IO_SYS.bin STUB_COM.bin STUB_EXE.bin STUB_SYS.bin
"""
import os
import sys

# resource id, file name, size in bytes, kind
FILES = [
    (139, "IO.SYS", 224150, "io"),
    (141, "MSDOS.SYS", 1026, "msdos"),
    (129, "COMMAND.COM", 94292, "com"),
    (126, "BOOTLOG.TXT", 904, "bootlog"),
    (121, "ASPI4DOS.SYS", 14386, "sys"),
    (124, "ASPICD.SYS", 29620, "sys"),
    (127, "BTCDROM.SYS", 21971, "sys"),
    (128, "BTDOSM.SYS", 30955, "sys"),
    (130, "CONFIG.SYS", 629, "config"),
    (131, "DRVSPACE.BIN", 68871, "com"),
    (132, "EBD.CAB", 274142, "com"),
    (133, "ASPI2DOS.SYS", 35330, "sys"),
    (135, "WINBOOT.SYS", 224150, "io"),
    (136, "FINDRAMD.EXE", 6855, "exe"),
    (137, "FLASHPT.SYS", 64425, "sys"),
    (138, "HIMEM.SYS", 33191, "sys"),
    (140, "MSCDEX.EXE", 25473, "exe"),
    (142, "OAKCDROM.SYS", 41302, "sys"),
    (143, "RAMDRIVE.SYS", 12663, "sys"),
    (148, "FDISK.EXE", 64124, "exe"),
    (122, "ASPI8DOS.SYS", 37564, "sys"),
    (123, "ASPI8U2.SYS", 40792, "sys"),
    (120, "EXTRACT.EXE", 93242, "exe"),
    (144, "README.TXT", 14764, "readme"),
    (125, "AUTOEXEC.BAT", 1104, "autoexec32"),
    (145, "SETRAMD.BAT", 1416, "setramd32"),
    (151, "AUTOEXEC.BAT", 1103, "autoexec63"),
    (146, "SETRAMD.BAT", 1416, "setramd63"),
]


def lines(*text):
    return "".join(t + "\r\n" for t in text).encode("ascii")


TEXTS = {
    "msdos": (";", lines(
        "[Paths]", "WinDir=C:\\WINDOWS", "WinBootDir=C:\\WINDOWS", "HostWinBootDrv=C",
        "[Options]", "BootGUI=0", "BootMulti=0", "Logo=0", "AutoScan=0",
        ";Boot settings of the Fatforge boot disk stand-in.",
        ";The following lines keep this file longer than 1024 bytes, as DOS expects."),
    ),
    "bootlog": ("", lines(
        "Fatforge boot disk stand-in: boot log",
        "[0001] Loading IO.SYS      ... done",
        "[0002] Loading MSDOS.SYS   ... done",
        "[0003] Processing CONFIG.SYS",
        "[0004] Processing AUTOEXEC.BAT",
        "[0005] Boot complete")),
    "config": ("REM ", lines(
        "REM Fatforge boot disk stand-in",
        "DEVICE=HIMEM.SYS /TESTMEM:OFF",
        "DEVICE=OAKCDROM.SYS /D:MSCD001",
        "DEVICE=BTDOSM.SYS",
        "DEVICE=FLASHPT.SYS",
        "DEVICE=BTCDROM.SYS /D:MSCD001",
        "DEVICE=ASPI2DOS.SYS",
        "DEVICE=ASPI8DOS.SYS",
        "DEVICE=ASPI4DOS.SYS",
        "DEVICE=ASPI8U2.SYS",
        "DEVICE=ASPICD.SYS /D:MSCD001",
        "DEVICEHIGH=RAMDRIVE.SYS /E 2048",
        "FILES=30", "BUFFERS=20", "LASTDRIVE=Z")),
    "readme": ("", lines(
        "Fatforge boot disk",
        "==================",
        "",
        "This disk was formatted by the production station as a DOS boot disk. The files on",
        "it are stand-ins of the sizes and names of a DOS boot environment: IO.SYS reports",
        "that the disk has booted and halts; the other programs only say what they are.",
        "",
        "A factory that holds licensed DOS system files puts them in the folder 'bootfiles'",
        "beside the format library; the station then copies those files instead.",
        "",
        "Files of the set:",
        "  IO.SYS MSDOS.SYS COMMAND.COM WINBOOT.SYS    system",
        "  CONFIG.SYS AUTOEXEC.BAT SETRAMD.BAT         start-up",
        "  HIMEM.SYS RAMDRIVE.SYS FINDRAMD.EXE         memory and RAM drive",
        "  OAKCDROM.SYS BTCDROM.SYS ASPI*.SYS          CD-ROM and SCSI drivers",
        "  MSCDEX.EXE DRVSPACE.BIN EBD.CAB EXTRACT.EXE tools and archive",
        "  FDISK.EXE BTDOSM.SYS FLASHPT.SYS            disk tools and drivers",
        "")),
}


def batch(geometry, extra):
    return ("REM ", lines(
        "@ECHO OFF",
        "REM Fatforge boot disk stand-in, %d sectors per track" % geometry,
        "SET EXPAND=YES",
        "SET PATH=A:\\",
        "IF EXIST SETRAMD.BAT CALL SETRAMD.BAT",
        "LH MSCDEX.EXE /D:MSCD001 /L:R",
        *extra,
        "ECHO Boot disk ready."))


TEXTS["autoexec32"] = batch(32, ["REM ZIP drive geometry"])
TEXTS["autoexec63"] = batch(63, ["REM HDD geometry"])
TEXTS["setramd32"] = ("REM ", lines(
    "@ECHO OFF", "REM Finds the RAM drive (32 sectors per track)",
    "FINDRAMD", "IF ERRORLEVEL 255 GOTO NORAMD", "GOTO SETRAMD",
    ":NORAMD", "ECHO No RAM drive found.", "GOTO END", ":SETRAMD", "SET RAMD=C", ":END"))
TEXTS["setramd63"] = ("REM ", lines(
    "@ECHO OFF", "REM Finds the RAM drive (63 sectors per track)",
    "FINDRAMD", "IF ERRORLEVEL 255 GOTO NORAMD", "GOTO SETRAMD",
    ":NORAMD", "ECHO No RAM drive found.", "GOTO END", ":SETRAMD", "SET RAMD=C", ":END"))


def pad_text(text, prefix, size):
    out = bytearray(text)
    fill = prefix.encode("ascii")
    shortest = len(fill) + 3
    if size - len(out) < shortest and size != len(out):
        raise SystemExit("text too long for its size")

    def line(n):  # a comment line of exactly n bytes
        return fill + b"-" * (n - len(fill) - 2) + b"\r\n"

    while size - len(out) > 160:
        out += line(72)
    rest = size - len(out)
    if rest > 80:
        out += line(rest // 2)
        rest = size - len(out)
    if rest > 0:
        out += line(rest)
    assert len(out) == size
    return bytes(out)


def main():
    out_dir, io_sys, stub_com, stub_exe, stub_sys = sys.argv[1:6]
    blobs = {}
    for kind, path in (("io", io_sys), ("com", stub_com), ("exe", stub_exe), ("sys", stub_sys)):
        with open(path, "rb") as f:
            blobs[kind] = f.read()
    os.makedirs(out_dir, exist_ok=True)
    for rid, name, size, kind in FILES:
        if kind in blobs:
            data = blobs[kind]
            if len(data) > size:
                raise SystemExit("%s: program larger than %d bytes" % (name, size))
            data = data + bytes(size - len(data))
        else:
            prefix, text = TEXTS[kind]
            data = pad_text(text, prefix, size)
        with open(os.path.join(out_dir, "boot_%d.bin" % rid), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
