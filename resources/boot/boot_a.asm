%define TEMPLATE_A
%include "boot_fat.inc"
