# Helpers of the scenarios: simulated disks behind the USB front, kernel mass-storage disks,
# the station run by the operator, checks.
SIM=/tmp/sim
G=/sys/kernel/config/usb_gadget
# The installed station: its folder (the settings, the records, kestrel.ini) and its program.
STATION=/var/lib/qm7140
CONSOLE=/usr/bin/qm7140-console
FAILED=0
. /vm/env

say() { echo "VMTEST: $*"; }
fail() { say "FAIL $*"; FAILED=1; }
finish() { if [ "$FAILED" = 0 ]; then say PASS; else say "FAIL (see above)"; fi; }

# A gadget folder with the device's identity: make_gadget NAME VID PID SERIAL PRODUCT
make_gadget() {
  local g=$G/$1
  mkdir -p "$g/strings/0x409" "$g/configs/c.1/strings/0x409"
  echo "$2" >"$g/idVendor"
  echo "$3" >"$g/idProduct"
  echo 0x0200 >"$g/bcdUSB"
  echo "$4" >"$g/strings/0x409/serialnumber"
  echo "Kestrel" >"$g/strings/0x409/manufacturer"
  echo "$5" >"$g/strings/0x409/product"
  echo "mass storage" >"$g/configs/c.1/strings/0x409/configuration"
  echo 100 >"$g/configs/c.1/MaxPower"
}

# Simulated disk N served by the USB front: usb_disk N
usb_disk() {
  local n=$1 name=qm$1
  make_gadget "$name" 0x1d6b 0x0104 "QM$(printf %08d "$n")" "QM7140 disk $n"
  mkdir -p "$G/$name/functions/ffs.$name" /dev/ffs/$name
  ln -s "$G/$name/functions/ffs.$name" "$G/$name/configs/c.1/"
  mount -t functionfs "$name" /dev/ffs/$name
  kestrel-usb --dir "$SIM" "$n" /dev/ffs/$name "$G/$name" 2>>/tmp/front.log &
}

# A disk of the kernel's own mass-storage function: storage_disk NAME IMAGE INQUIRY VID PID
storage_disk() {
  local g=$G/$1
  make_gadget "$1" "$4" "$5" "STOR$1" "storage $1"
  mkdir -p "$g/functions/mass_storage.$1"
  echo 1 >"$g/functions/mass_storage.$1/lun.0/removable"
  echo "$2" >"$g/functions/mass_storage.$1/lun.0/file"
  printf '%s' "$3" >"$g/functions/mass_storage.$1/lun.0/inquiry_string"
  ln -s "$g/functions/mass_storage.$1" "$g/configs/c.1/"
  bind_free "$g"
}

bind_free() {
  for u in $(ls /sys/class/udc | sort -t. -k2 -n); do
    echo "$u" >"$1/UDC" 2>/dev/null && return 0
  done
  return 1
}

# Waits until COUNT sd disks are there and udev has settled.
wait_disks() {
  local count=$1 i=0
  while [ "$(ls /sys/class/scsi_generic 2>/dev/null | wc -l)" -lt "$count" ] && [ $i -lt 600 ]; do
    sleep 0.1; i=$((i + 1))
  done
  udevadm settle --timeout=30
  [ "$(ls /sys/class/scsi_generic | wc -l)" -ge "$count" ]
}

# The sd disk of a gadget: block_of GADGET
block_of() {
  local udc k b
  udc=$(cat "$G/$1/UDC")
  k=${udc#dummy_udc.}
  for b in /sys/block/sd*; do
    readlink -f "$b" | grep -q "/dummy_hcd\.$k/" && { echo "${b##*/}"; return 0; }
  done
  return 1
}

# Runs the console station as the operator with COMMANDS; the output in /tmp/console.txt.
run_station() {
  local rc
  cd "$STATION" && printf "$1" | timeout "${2:-400}" su -s /bin/sh operator -c $CONSOLE >/tmp/console.txt 2>/tmp/console.err
  rc=$?
  [ $rc = 0 ] || { tail -5 /tmp/console.err; tail -20 /tmp/console.txt; } >&2
  echo $rc
}

produced_today() { sed -n 's/^日生产量( 个 )：//p' /tmp/console.txt | tail -1 | tr -dc 0-9; }
# The day's count is DISKS, or the failure with each row's last text.
expect_all_produced() {
  local count
  count=$(produced_today)
  [ "$count" = $DISKS ] && return
  fail "produced today: '$count', not $DISKS; last texts:"
  grep -a '^[0-9]*: ' /tmp/console.txt | awk -F': ' '{last[$1] = $2} END {for (k in last) print k ": " last[k]}'
  return 1
}

# The console station as the operator in the background, its commands from a pipe (send), its
# output in /tmp/console.txt and, each line behind the second it came, in /tmp/timed.txt.
start_station() {
  rm -f /tmp/station.in /tmp/station.rc
  : >/tmp/console.txt
  mkfifo -m 666 /tmp/station.in
  (cd "$STATION" && timeout "${1:-400}" su -s /bin/sh operator -c $CONSOLE \
     </tmp/station.in >/tmp/console.txt 2>/tmp/console.err; echo $? >/tmp/station.rc) &
  exec 8>/tmp/station.in
  (tail -f /tmp/console.txt 2>/dev/null | while IFS= read -r l; do echo "$(date +%s) $l"; done >/tmp/timed.txt) &
  TIMER=$!
  STATION_START=$(date +%s)
}
send() { echo "$1" >&8; }
# Waits for the day's figures after the run, ends the station; its exit status.
end_station() {
  send wait; send stats; send exit
  exec 8>&-
  while [ ! -f /tmp/station.rc ]; do sleep 0.2; done
  sleep 1; kill $TIMER 2>/dev/null
  cat /tmp/station.rc
}
# Every text row R showed.
row_texts() { grep -a "^$1: " /tmp/console.txt | sed "s/^$1: //"; }
# The last text of row R.
row_text() { grep -a "^$1: " /tmp/console.txt | tail -1 | sed "s/^$1: //"; }
# Waits until a text of row R after the start matches PATTERN: wait_row R PATTERN [SECONDS]
wait_row() {
  local i=0 limit=$(( ${3:-120} * 10 ))
  while [ $i -lt $limit ]; do
    row_texts "$1" | grep -aq "$2" && return 0
    sleep 0.1; i=$((i + 1))
  done
  return 1
}
# Pulls out simulated disk N as soon as row R has printed a text matching PATTERN, looking
# every 10 ms (a stage can be over between two looks of wait_row):
# pull_on_text R PATTERN SECONDS N
pull_on_text() {
  local i=0 limit=$(( $3 * 100 ))
  while [ $i -lt $limit ]; do
    if grep -aq "^$1: $2" /tmp/console.txt; then
      kestrel-sim --dir $SIM unplug "$4" >/dev/null
      return 0
    fi
    sleep 0.01; i=$((i + 1))
  done
  return 1
}
# Commands simulated disk N has been given since it was plugged (the count kestrel-sim list
# shows), read from the disk's state file.
commands_of() { kestrel-sim --dir $SIM list | sed -n "s/^$1 .* commands=\([0-9]*\).*/\1/p"; }

# A foreign USB disk beside the station's: a simulated disk with another firmware identifier
# on the USB front (the engineer's own stick), its command count noted once the kernel has
# attached it. plug_foreign N: N is the number kestrel-sim gives it.
plug_foreign() {
  FOREIGN=$1
  kestrel-sim --dir $SIM plug --blocks 256 --block-sectors 32 --ident "ACME    Thumb Drive" >/dev/null
  usb_disk "$FOREIGN"
}
# After wait_disks: the foreign disk's nodes and the commands the kernel gave it.
note_foreign() {
  FOREIGN_SD=$(block_of qm$FOREIGN) || { fail "the foreign disk has no block device"; return; }
  FOREIGN_SG=$(ls /sys/block/$FOREIGN_SD/device/scsi_generic)
  FOREIGN_COMMANDS=$(commands_of $FOREIGN)
  [ -n "$FOREIGN_COMMANDS" ] || fail "the foreign disk's command count cannot be read"
  say "foreign disk: /dev/$FOREIGN_SD (/dev/$FOREIGN_SG), $FOREIGN_COMMANDS commands at its attach"
}
# The station sent the foreign disk no command and named none of its nodes in FILES.
check_foreign() {
  local now
  now=$(commands_of $FOREIGN)
  [ "$now" = "$FOREIGN_COMMANDS" ] ||
    fail "the foreign disk was given $((now - FOREIGN_COMMANDS)) commands (had $FOREIGN_COMMANDS, now $now)"
  say "foreign disk: $((now - FOREIGN_COMMANDS)) commands from the station"
  unnamed "$FOREIGN_SD" "$FOREIGN_SG" "$@"
}
# No line of FILES names node sdX or sgN (unnamed SD SG FILES...).
unnamed() {
  local sd=$1 sg=$2
  shift 2
  if grep -aE "(/dev/|disk )($sd|$sg)([^0-9a-z]|\$)" "$@" >/tmp/named.txt; then
    fail "a message names the foreign disk ($sd, $sg):"
    head -3 /tmp/named.txt
  fi
}

# Reads the CD-ROM area of disk N through the kernel: the disk put in mode 5 (through the
# device library and the kernel), rescanned, read whole through /dev/sdX; its first bytes must
# be the ISO image /tmp/cd.iso and xorriso must find SETUP.EXE on /dev/sdX. Then mode 3 again.
cd_through_kernel() {
  local i=$1 sd=$2 size ok=1
  [ -n "$sd" ] || return 1
  KESTREL_BACKEND=sg vm_disk_mode /dev/$sd 5 || { fail "disk $i: mode 5 refused"; return 1; }
  echo 1 >/sys/block/$sd/device/rescan
  blockdev --flushbufs /dev/$sd
  dd if=/dev/$sd of=/tmp/cd-kernel.img bs=64k iflag=direct 2>/dev/null
  size=$(stat -c %s /tmp/cd.iso)
  head -c "$size" /tmp/cd-kernel.img | cmp -s - /tmp/cd.iso ||
    { fail "disk $i: the CD-ROM area read through /dev/$sd is not the ISO image"; ok=0; }
  # stdio: the disk as a plain file of data (without it xorriso looks for an optical drive).
  xorriso -indev stdio:/dev/$sd -find / -name SETUP.EXE 2>/tmp/xorriso.err | grep -q SETUP.EXE ||
    { fail "disk $i: xorriso finds no SETUP.EXE on /dev/$sd in mode 5"; tail -3 /tmp/xorriso.err; ok=0; }
  KESTREL_BACKEND=sg vm_disk_mode /dev/$sd 3 || fail "disk $i: mode 3 refused"
  echo 1 >/sys/block/$sd/device/rescan
  [ $ok = 1 ] && say "disk $i: CD-ROM area read through /dev/$sd ($(stat -c %s /tmp/cd-kernel.img) bytes): the ISO image, xorriso finds SETUP.EXE"
  return 0
}

# Reads produced disk N back through the kernel: rescans it, compares /dev/sdX with the
# simulator's disk area and runs fsck.fat -n on the partition /dev/sdX1.
check_produced() {
  local i=$1 sd
  sd=$(block_of qm$i) || { fail "disk $i has no block device"; return 1; }
  # The kernel reads the disk afresh: its size, its partition table, then the volume.
  echo 1 >/sys/block/$sd/device/rescan
  blockdev --flushbufs /dev/$sd
  blockdev --rereadpt /dev/$sd || fail "disk $i: the kernel cannot read the partition table of /dev/$sd"
  udevadm settle --timeout=30
  dd if=/dev/$sd of=/tmp/area.img bs=64k iflag=direct 2>/dev/null
  kestrel-sim --dir $SIM export $i --disk /tmp/export.img >/dev/null
  cmp -s /tmp/area.img /tmp/export.img || fail "disk $i: /dev/$sd differs from the simulator's disk area"
  [ -b /dev/${sd}1 ] || { fail "disk $i: no partition /dev/${sd}1"; return 1; }
  fsck.fat -n /dev/${sd}1 >/tmp/fsck.txt 2>&1 || { fail "disk $i: fsck.fat -n /dev/${sd}1"; tail -3 /tmp/fsck.txt; return 1; }
  CHECKED_SD=$sd
}
