# The guest's half of bench/vm/storm: the main window (offscreen platform, BACKEND=sg) shown on
# the station's folder while simulated disks on the USB front are plugged one right after
# another; vm_storm_window reports the longest wait of the window's event loop.
#   SCENARIO_STORM=idle (default): sixteen disks plugged, then all pulled at once.
#   SCENARIO_STORM=runs: sixteen disks running (grade 0, device time on) while four more are
#   plugged (the guest has twenty USB device controllers).
. /vm/lib.sh
DISKS=16
# The device time of a USB 2.0 disk, as the native benchmark has it.
GEOMETRY="--blocks 512 --block-sectors 32 --timing"
mkdir -p $SIM
say "FIGURE processors $(grep -c ^processor /proc/cpuinfo)"
say "FIGURE load before $(cut -d' ' -f1-3 /proc/loadavg)"

cd $STATION
if [ "${SCENARIO_STORM:-idle}" = runs ]; then
  PLUGGED=4
  for i in $(seq $DISKS); do
    kestrel-sim --dir $SIM plug --blocks 4096 --block-sectors 32 --timing >/dev/null
    usb_disk $i
  done
  wait_disks $DISKS || fail "only $(ls /sys/class/scsi_generic | wc -l) disks appeared"
  sed -i 's/^SCAN_GRADE=.*/SCAN_GRADE=0/' KVD40RB.INI
  QM7140_HOME=$STATION QT_QPA_PLATFORM=offscreen vm_storm_window --during-runs $DISKS $PLUGGED 400 >/tmp/storm.txt 2>/tmp/storm.err &
  i=0
  while ! grep -q '^RUNNING\|^NOT' /tmp/storm.txt && [ $i -lt 3000 ]; do sleep 0.1; i=$((i + 1)); done
  grep -q '^RUNNING' /tmp/storm.txt || { fail "the runs did not start: $(cat /tmp/storm.txt; tail -5 /tmp/storm.err | tr '\n' '|')"; finish; exit 0; }
  start=$(cut -d' ' -f1 /proc/uptime)
  for i in $(seq $((DISKS + 1)) $((DISKS + PLUGGED))); do
    kestrel-sim --dir $SIM plug $GEOMETRY >/dev/null
    usb_disk $i
  done
  say "FIGURE plugging took $(echo "$(cut -d' ' -f1 /proc/uptime) $start" | awk '{printf "%.1f", $1 - $2}') s"
  i=0
  while ! grep -q 'STORMED' /tmp/storm.txt && [ $i -lt 3000 ]; do sleep 0.1; i=$((i + 1)); done
  say "FIGURE storm during runs $(grep 'STORMED' /tmp/storm.txt)"
  grep -q '^STORMED' /tmp/storm.txt || fail "the disks plugged during the runs were not found"
  say "FIGURE load after $(cut -d' ' -f1-3 /proc/loadavg)"
  grep -v '^$' /tmp/storm.err | head -5 | while read -r l; do say "window said: $l"; done
  finish
  exit 0
fi
QM7140_HOME=$STATION QT_QPA_PLATFORM=offscreen vm_storm_window $DISKS 300 >/tmp/storm.txt 2>/tmp/storm.err &
window=$!
i=0
while ! grep -q '^READY' /tmp/storm.txt && kill -0 $window 2>/dev/null && [ $i -lt 600 ]; do
  sleep 0.1; i=$((i + 1))
done
grep -q '^READY' /tmp/storm.txt || { fail "the window did not come up: $(tail -5 /tmp/storm.err | tr '\n' '|')"; finish; exit 0; }

start=$(cut -d' ' -f1 /proc/uptime)
for i in $(seq $DISKS); do
  kestrel-sim --dir $SIM plug $GEOMETRY >/dev/null
  usb_disk $i
done
say "FIGURE plugging took $(echo "$(cut -d' ' -f1 /proc/uptime) $start" | awk '{printf "%.1f", $1 - $2}') s"
i=0
while ! grep -q '^SHOWN\|^NOT-SHOWN' /tmp/storm.txt && [ $i -lt 3000 ]; do sleep 0.1; i=$((i + 1)); done
say "FIGURE storm $(grep '^SHOWN\|^NOT-SHOWN' /tmp/storm.txt)"
grep -q '^SHOWN' /tmp/storm.txt || fail "not every disk reached its row: $(tail -5 /tmp/storm.err | tr '\n' '|')"

kestrel-sim --dir $SIM unplug --all >/dev/null
i=0
while ! grep -q 'PULLED' /tmp/storm.txt && [ $i -lt 3000 ]; do sleep 0.1; i=$((i + 1)); done
say "FIGURE pull $(grep 'PULLED' /tmp/storm.txt)"
grep -q '^PULLED' /tmp/storm.txt || fail "the rows were not freed after the pull"
wait $window
say "FIGURE load after $(cut -d' ' -f1-3 /proc/loadavg)"
grep -v '^$' /tmp/storm.err | head -5 | while read -r l; do say "window said: $l"; done
finish
