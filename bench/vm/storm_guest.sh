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

# Plugs disks FROM to TO on the USB front one right after another, with OPTIONS, and says how
# long that took: plug_disks FROM TO OPTIONS
plug_disks() {
  local t0 n
  t0=$(cut -d' ' -f1 /proc/uptime)
  for n in $(seq "$1" "$2"); do
    kestrel-sim --dir $SIM plug $3 >/dev/null
    usb_disk $n
  done
  say "FIGURE plugging took $(echo "$(cut -d' ' -f1 /proc/uptime) $t0" | awk '{printf "%.1f", $1 - $2}') s"
}
# Waits up to five minutes for a line of the window matching PATTERN: wait_line PATTERN
wait_line() {
  local i=0
  while ! grep -q "$1" /tmp/storm.txt && [ $i -lt 3000 ]; do sleep 0.1; i=$((i + 1)); done
  grep "$1" /tmp/storm.txt
}
ending() {
  say "FIGURE load after $(cut -d' ' -f1-3 /proc/loadavg)"
  grep -v '^$' /tmp/storm.err | head -5 | while read -r l; do say "window said: $l"; done
  finish
}
# Starts the window's storm program with ARGS in the background; its process is WINDOW.
window() {
  QM7140_HOME=$STATION QT_QPA_PLATFORM=offscreen vm_storm_window "$@" >/tmp/storm.txt 2>/tmp/storm.err &
  WINDOW=$!
}

cd $STATION
if [ "${SCENARIO_STORM:-idle}" = runs ]; then
  PLUGGED=4
  for i in $(seq $DISKS); do
    kestrel-sim --dir $SIM plug --blocks 4096 --block-sectors 32 --timing >/dev/null
    usb_disk $i
  done
  wait_disks $DISKS || fail "only $(ls /sys/class/scsi_generic | wc -l) disks appeared"
  sed -i 's/^SCAN_GRADE=.*/SCAN_GRADE=0/' KVD40RB.INI
  window --during-runs $DISKS $PLUGGED 400
  wait_line '^RUNNING\|^NOT' | grep -q '^RUNNING' ||
    { fail "the runs did not start: $(cat /tmp/storm.txt; tail -5 /tmp/storm.err | tr '\n' '|')"; finish; exit 0; }
  plug_disks $((DISKS + 1)) $((DISKS + PLUGGED)) "$GEOMETRY"
  say "FIGURE storm during runs $(wait_line STORMED)"
  grep '^WAIT' /tmp/storm.txt | while read -r l; do say "FIGURE $l"; done
  grep -q '^STORMED' /tmp/storm.txt || fail "the disks plugged during the runs were not found"
  ending
  exit 0
fi

window $DISKS 300
wait_line '^READY' >/dev/null || { fail "the window did not come up: $(tail -5 /tmp/storm.err | tr '\n' '|')"; finish; exit 0; }
plug_disks 1 $DISKS "$GEOMETRY"
say "FIGURE storm $(wait_line '^SHOWN\|^NOT-SHOWN')"
grep -q '^SHOWN' /tmp/storm.txt || fail "not every disk reached its row: $(tail -5 /tmp/storm.err | tr '\n' '|')"
kestrel-sim --dir $SIM unplug --all >/dev/null
say "FIGURE pull $(wait_line PULLED)"
grep -q '^PULLED' /tmp/storm.txt || fail "the rows were not freed after the pull"
wait $WINDOW
ending
