# Every disk pulled out in the middle of its scan, while commands are in flight, and put back:
# each USB front must answer again after its next bind. The run with the pulled disks ends
# (nothing produced), then a fresh run produces and counts all sixteen, each read back through
# /dev/sdX clean by fsck.fat. A foreign USB disk beside them gets no command and no mention.
. /vm/lib.sh
DISKS=${SCENARIO_DISKS:-16}
# The disks take a real disk's time, so that their scans last long enough to be interrupted.
GEOMETRY="--blocks 256 --block-sectors 32 --timing"

mkdir -p $SIM
for i in $(seq $DISKS); do
  kestrel-sim --dir $SIM plug $GEOMETRY >/dev/null
  usb_disk $i
done
plug_foreign $((DISKS + 1))
wait_disks $((DISKS + 1)) || fail "only $(ls /sys/class/scsi_generic | wc -l) disks appeared"
note_foreign
sed -i 's/^SCAN_GRADE=.*/SCAN_GRADE=1/' $STATION/KVD40RB.INI

start_station 900
send start
# Pulled out once half the rows are scanning: the others are erasing or scanning too.
i=0
while [ "$(grep -a ': KXSCAN开始运行' /tmp/console.txt | cut -d: -f1 | sort -u | wc -l)" -lt $((DISKS / 2)) ] &&
      [ $i -lt 3000 ]; do
  sleep 0.1; i=$((i + 1))
done
scanning=$(grep -a ': KXSCAN开始运行' /tmp/console.txt | cut -d: -f1 | sort -u | wc -l)
say "$scanning rows scanning when all $DISKS disks are pulled out"
[ "$scanning" -ge $((DISKS / 2)) ] || fail "only $scanning rows ever started their scan"
for i in $(seq $DISKS); do kestrel-sim --dir $SIM unplug $i >/dev/null; done
send wait
sleep 2
for i in $(seq $DISKS); do kestrel-sim --dir $SIM replug $i >/dev/null; done
wait_disks $((DISKS + 1)) || fail "only $(ls /sys/class/scsi_generic | wc -l) disks came back"
# Every disk put back answers the kernel: its capacity is read and its partition table is
# scanned (a front still busy with a command of the old connection would leave it silent).
for i in $(seq $DISKS); do
  sd=$(block_of qm$i) || { fail "disk $i put back has no block device"; continue; }
  [ "$(cat /sys/block/$sd/size)" -gt 0 ] || fail "disk $i put back (/dev/$sd) shows no capacity"
done
send detect
send start
rc=$(end_station)
say "station ended with $rc after $(( $(date +%s) - STATION_START )) s"
[ "$rc" = 0 ] || fail "the station ended with status $rc (124: it hung)"
expect_all_produced
for i in $(seq $DISKS); do check_produced $i; done
check_foreign /tmp/console.txt /tmp/console.err
finish
