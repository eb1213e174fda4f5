# Sixteen simulated disks on the USB front and two foreign USB disks beside them (a simulated
# disk with another identifier, a disk of the kernel's own mass-storage function). The
# operator runs the console station with the real-disk backend: every disk produced and
# counted, read back through the kernel's block device it passes fsck.fat, its CD-ROM area
# xorriso, its IIR block read through the kernel equals what the simulator backend writes for
# the same settings; the
# foreign disks get no command from the station and no message names them.
# SCAN_GRADE and FORMAT_TYPE come from the scenario's name: sixteen-GRADE-TYPE.
. /vm/lib.sh
GRADE=${SCENARIO_GRADE:-0}
TYPE=${SCENARIO_TYPE:-0}
DISKS=${SCENARIO_DISKS:-16}
GEOMETRY="--blocks 256 --block-sectors 32"

mkdir -p $SIM /tmp/ref /tmp/iso
for i in $(seq $DISKS); do
  kestrel-sim --dir $SIM plug $GEOMETRY >/dev/null
  kestrel-sim --dir /tmp/ref plug $GEOMETRY >/dev/null
  usb_disk $i
done
plug_foreign $((DISKS + 1))
dd if=/dev/urandom of=/tmp/foreign.img bs=1M count=4 2>/dev/null
foreign_before=$(md5sum </tmp/foreign.img)
storage_disk foreign /tmp/foreign.img "ACME    Thumb Drive     1.00" 0x0781 0x5567
wait_disks $((DISKS + 2)) || fail "only $(ls /sys/class/scsi_generic | wc -l) disks appeared"
note_foreign
storage_sd=$(block_of foreign) || fail "the kernel's mass-storage disk has no block device"

# The settings: the grade, the kind of format, an ISO for the CD-ROM area.
printf '[autorun]\r\nopen=setup.exe\r\n' >/tmp/iso/AUTORUN.INF
dd if=/dev/urandom of=/tmp/iso/SETUP.EXE bs=1k count=150 2>/dev/null
xorriso -as mkisofs -quiet -V QMCD -o /tmp/cd.iso /tmp/iso 2>/dev/null
chmod 644 /tmp/cd.iso
ini=$STATION/KVD40RB.INI
sed -i "s/^FORMAT_TYPE=.*/FORMAT_TYPE=$TYPE/;s/^SCAN_GRADE=.*/SCAN_GRADE=$GRADE/" $ini
if [ "$TYPE" = 4 ]; then sed -i 's/^AUTORUN=.*/AUTORUN=1/' $ini; sed -i '/^\[KVD40RB_IIR\]/a ISO_FILE=/tmp/cd.iso' $ini; fi
cp $ini /tmp/ref.ini

start=$(date +%s)
rc=$(run_station 'stats\nstart\nwait\nstats\nexit\n')
say "station ended with $rc after $(( $(date +%s) - start )) s"
[ "$rc" = 0 ] || fail "the station ended with status $rc"
expect_all_produced || grep -av '^[0-9]*: ' /tmp/console.txt | head -10
grep -a 'sg\|/dev/' /tmp/console.txt /tmp/console.err | head -5
check_foreign /tmp/console.txt /tmp/console.err
unnamed "$storage_sd" "$(ls /sys/block/$storage_sd/device/scsi_generic)" /tmp/console.txt /tmp/console.err

# The same production on the simulator backend, for the IIR blocks.
mkdir -p /tmp/refstation && cp $CONSOLE /tmp/refstation/ && cp /tmp/ref.ini /tmp/refstation/KVD40RB.INI
(cd /tmp/refstation && printf 'start\nwait\nexit\n' | KESTREL_BACKEND=sim KESTREL_SIM_DIR=/tmp/ref timeout 300 ./qm7140-console >/tmp/ref.txt 2>&1)
# Every slot ends as on the simulator backend, and with a finished format.
last_texts() { grep -a '^[0-9]*: ' "$1" | awk -F': ' '{last[$1] = $2} END {for (k in last) print last[k]}' | sort; }
last_texts /tmp/console.txt >/tmp/last.txt
last_texts /tmp/ref.txt >/tmp/ref-last.txt
cmp -s /tmp/last.txt /tmp/ref-last.txt || { fail "the slots ended otherwise than on the sim backend:"; diff /tmp/last.txt /tmp/ref-last.txt; }
finished=$(grep -c '格式化完成' /tmp/last.txt)
[ "$finished" = $DISKS ] || fail "$finished disks ended with a finished format"
say "slots ended with: $(sort -u /tmp/last.txt | tr '\n' ' ')"

for i in $(seq $DISKS); do
  check_produced $i || continue
  # The IIR block as the controller answers it through the kernel (sg, usb-storage, the USB
  # front), and as the simulator holds it: the same bytes.
  KESTREL_BACKEND=sg vm_disk_mode /dev/$CHECKED_SD iir /tmp/iir.bin || fail "disk $i: no IIR block through /dev/$CHECKED_SD"
  kestrel-sim --dir $SIM export $i --iir /tmp/iir-export.bin >/dev/null
  cmp -s /tmp/iir.bin /tmp/iir-export.bin || fail "disk $i: the IIR block read through the kernel differs from the simulator's"
  if [ "$TYPE" = 4 ]; then
    kestrel-sim --dir $SIM export $i --cd /tmp/cd.img >/dev/null
    xorriso -indev /tmp/cd.img -find / -name SETUP.EXE 2>/dev/null | grep -q SETUP.EXE ||
      fail "disk $i: xorriso finds no SETUP.EXE in the CD-ROM area"
    # Through the kernel: the controller presents its CD-ROM area in mode 5.
    cd_through_kernel $i "$CHECKED_SD"
  fi
  kestrel-sim --dir /tmp/ref export $i --iir /tmp/ref-iir.bin >/dev/null
  # Mode 0 draws the serial number at random: the serial (bytes 107 to 122) and the checksum
  # over it (byte 511) may differ; cmp counts from 1.
  diff=$(cmp -l /tmp/iir.bin /tmp/ref-iir.bin | awk '$1 < 108 || ($1 > 123 && $1 != 512) {print $1}' | tr '\n' ' ')
  [ -z "$diff" ] || fail "disk $i: IIR bytes differ from the sim backend's at $diff"
  cmp /tmp/iir.bin /tmp/ref-iir.bin 2>&1 | grep -q EOF && fail "disk $i: IIR blocks of different length"
  [ -s /tmp/iir.bin ] || fail "disk $i: no IIR block"
done

foreign_after=$(md5sum </tmp/foreign.img)
[ "$foreign_before" = "$foreign_after" ] || fail "the foreign disk was changed"
finish
