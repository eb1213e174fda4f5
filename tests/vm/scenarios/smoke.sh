# Two simulated disks on the USB front: the kernel sees them as removable USB disks with the
# firmware identifier, and the README's rule gives their sg nodes to the operators' group.
. /vm/lib.sh
mkdir -p $SIM
for i in 1 2; do kestrel-sim --dir $SIM plug --blocks 256 --block-sectors 32 >/dev/null; usb_disk $i; done
wait_disks 2 || fail "the disks did not appear"
for s in /sys/class/scsi_generic/*; do
  n=${s##*/}
  say "$n vendor=$(cat $s/device/vendor) model=$(cat $s/device/model) removable=$(cat $s/device/block/*/removable) max_sectors=$(cat $s/device/max_sectors) group=$(stat -c %G /dev/$n)"
  [ "$(stat -c %G /dev/$n)" = qm7140 ] || fail "/dev/$n not given to qm7140"
done
dmesg | tail -20
finish
