# Disks of the kernel's own making. A mass-storage gadget that carries the firmware identifier
# but knows none of the controller's blocks: the station names it once, counts nothing and
# does not hang. Beside it a foreign USB disk (a simulated disk with another identifier): the
# station, run by the operator and then by root (who may open every node), never sends it a
# command nor names it. Then the kernel's scsi_debug disk: the sg backend's device tests run
# against it through the real sg driver.
. /vm/lib.sh

mkdir -p $SIM
plug_foreign 1
dd if=/dev/zero of=/tmp/ident.img bs=1M count=4 2>/dev/null
storage_disk ident /tmp/ident.img "QM7140SECRAUTO  RuzUD2021.00" 0x1d6b 0x0104
wait_disks 2 || fail "the disks did not appear"
note_foreign
sd=$(block_of ident) || fail "the disk with the identifier has no block device"
sg=$(ls /sys/block/$sd/device/scsi_generic)
[ "$(stat -c %G /dev/$sg)" = qm7140 ] || fail "/dev/$sg is not given to group qm7140 (the udev rule did not match)"
[ "$(stat -c %G /dev/$FOREIGN_SG)" = qm7140 ] && fail "the udev rule gave the foreign disk's node to qm7140"
start=$(date +%s)
rc=$(run_station 'stats\nstart\nwait\ndetect\nwait\nstats\nexit\n' 120)
took=$(( $(date +%s) - start ))
say "station ended with $rc after $took s"
[ "$rc" = 0 ] || fail "the station ended with status $rc (124: it hung)"
lines=$(grep -ac "/dev/$sg.*not a QM7140 controller" /tmp/console.txt)
[ "$lines" = 1 ] || fail "$lines lines name /dev/$sg as no QM7140 controller, not one"
grep -a "/dev/$sg" /tmp/console.txt | head -3 | sed 's/^/VMTEST:   /'
[ "$(produced_today)" = 0 ] || fail "produced today: '$(produced_today)', not 0"
grep -aq '^[0-9]*: ..*' /tmp/console.txt && { fail "a row shows a text:"; grep -a '^[0-9]*: ..*' /tmp/console.txt | head -5; }
[ -z "$(tr -d '\000' </tmp/ident.img | head -c 1)" ] ||
  fail "the disk with the identifier was written to"
check_foreign /tmp/console.txt /tmp/console.err
# Root may open every node: the rule alone keeps the foreign disk out.
(cd $STATION && printf 'start\nwait\nexit\n' | timeout 120 $CONSOLE >/tmp/console.txt 2>/tmp/console.err)
say "the station as root ended with $?"
check_foreign /tmp/console.txt /tmp/console.err
echo >$G/ident/UDC

# scsi_debug with removable media, so that the station's backend takes it for a candidate.
insmod /lib/modules/$(grep scsi_debug /vm/modules) removable=1 dev_size_mb=4 ||
  fail "scsi_debug cannot be loaded"
wait_disks 1
kestrel_sg_device_tests >/tmp/gtest.txt 2>&1
rc=$?
grep -a '^\[ *\(OK\|SKIPPED\|FAILED\) *\]' /tmp/gtest.txt | sed 's/^/VMTEST:   /'
[ $rc = 0 ] || { fail "the device tests failed ($rc)"; tail -30 /tmp/gtest.txt; }
grep -aq '^\[  SKIPPED \] ScsiDebug' /tmp/gtest.txt && fail "scsi_debug tests were skipped"
[ "$(grep -ac '^\[       OK \] ScsiDebug' /tmp/gtest.txt)" = 2 ] || fail "not both scsi_debug tests passed"
finish
