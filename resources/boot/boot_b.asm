%include "boot_fat.inc"
