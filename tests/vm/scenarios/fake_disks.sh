# Fake-capacity disks served as real USB disks, judged twice: by the station's quick final test
# (MODE=1) and, afterwards, by f3probe --destructive on each disk's block device. Disks that wrap
# at 0.45, 0.7 and 0.9 of the capacity they present and at the capacity less one flash block,
# that wrap at half of it behind a write cache of 1 MB and of 8 MB, that drop the writes of a
# band in the middle, and a sound one. The station fails every disk f3probe calls fake and
# counts every disk it calls sound (a disk f3probe calls sound that the station fails is named
# apart: f3probe looks for wraps at powers of two only), and each tool's time per disk is printed (FAKE_TIMES lines) side by side.
. /vm/lib.sh
command -v f3probe >/dev/null || { fail "f3probe is not in the guest (scripts/setup installs f3)"; finish; exit 0; }
GEOMETRY="--blocks 1024 --block-sectors 128"  # 64 MB of flash
ini=$STATION/KVD40RB.INI
sed -i 's/^MODE=.*/MODE=1/' $ini
grep -q '^MODE=1' $ini || fail "the settings have no [VERIFY] MODE to set"

# The capacity a disk of this geometry presents once produced: one produced on the simulator
# backend first.
mkdir -p /tmp/ref /tmp/refstation
kestrel-sim --dir /tmp/ref plug $GEOMETRY >/dev/null
cp $CONSOLE /tmp/refstation/ && cp $ini /tmp/refstation/KVD40RB.INI
(cd /tmp/refstation && printf 'start\nwait\nexit\n' |
   KESTREL_BACKEND=sim KESTREL_SIM_DIR=/tmp/ref timeout 120 ./qm7140-console >/tmp/ref.txt 2>&1)
kestrel-sim --dir /tmp/ref export 1 --disk /tmp/ref.img >/dev/null || fail "the reference disk cannot be exported"
C=$(( $(stat -c %s /tmp/ref.img) / 512 ))
rm -f /tmp/ref.img
say "a produced disk presents $C sectors"
[ "$C" -gt 100000 ] || { fail "the reference disk presents $C sectors"; finish; exit 0; }

# name|kestrel-sim plug options|fake (1) or sound (0)
cat >/tmp/kinds <<K
wrap-0.45|--wrap-at $((C * 45 / 100))|1
wrap-0.7|--wrap-at $((C * 7 / 10))|1
wrap-0.9|--wrap-at $((C * 9 / 10))|1
wrap-C-less-a-block|--wrap-at $((C - 128))|1
cache-1MB|--wrap-at $((C / 2)) --write-cache 1048576|1
cache-8MB|--wrap-at $((C / 2)) --write-cache 8388608|1
dropped-band|--drop-writes $((C / 2)):$((C / 8))|1
sound||0
K
n=0
while IFS='|' read -r name options fake; do
  n=$((n + 1))
  kestrel-sim --dir $SIM plug $GEOMETRY $options >/dev/null || fail "cannot plug $name"
  usb_disk $n
done </tmp/kinds
wait_disks $n || fail "only $(ls /sys/class/scsi_generic | wc -l) of $n disks appeared"

# The station as the operator, each line of its output stamped with the uptime (1/100 s).
{ cd "$STATION" && printf 'start\nwait\nstats\nexit\n' |
    timeout 400 su -s /bin/sh operator -c $CONSOLE 2>/tmp/console.err; echo $? >/tmp/station.rc; } |
  while IFS= read -r l; do echo "$(cut -d' ' -f1 /proc/uptime) $l"; done >/tmp/utimed.txt
sed 's/^[^ ]* //' /tmp/utimed.txt >/tmp/console.txt
rc=$(cat /tmp/station.rc)
[ "$rc" = 0 ] || { fail "the station ended with status $rc"; tail -5 /tmp/console.err; }
count=$(produced_today)
say "station counted $count of $n"

# Our time per disk: from the format stage's last text to the final test's last text.
ours_s() {
  awk -v r="$1: " 'index($0, r) { t = $1; text = substr($0, length($1) + 2 + length(r));
         if (text == "格式化完成。") from = t; last = t }
       END { if (from != "") printf "%.2f", last - from; else printf "-" }' /tmp/utimed.txt
}

n=0
sound_passed=0
while IFS='|' read -r name options fake; do
  n=$((n + 1))
  last=$(row_text $n)
  sd=$(block_of qm$n) || { fail "$name has no block device"; continue; }
  echo 1 >/sys/block/$sd/device/rescan
  udevadm settle --timeout=10
  # f3probe resets the drive between its writes and reads; where the reset it tries first
  # does not work here it names the one to use instead.
  reset=
  for try in 1 2; do
    t0=$(cut -d' ' -f1 /proc/uptime)
    timeout 120 f3probe --destructive --time-ops $reset /dev/$sd >/tmp/f3-$n.txt 2>&1 </dev/null
    f3rc=$?
    t1=$(cut -d' ' -f1 /proc/uptime)
    other=$(sed -n 's/.*--reset-type=\([0-9]*\).*/\1/p' /tmp/f3-$n.txt | head -1)
    [ -n "$other" ] && [ -z "$reset" ] || break
    say "$name: f3probe asks for --reset-type=$other"
    reset="--reset-type=$other"
  done
  f3_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }')
  if grep -q 'is the real thing' /tmp/f3-$n.txt; then f3=sound
  elif grep -q 'Bad news' /tmp/f3-$n.txt; then f3=fake  # a counterfeit, or damaged
  else f3="no verdict (status $f3rc)"; fi
  case "$last" in 校验完成。) ours=pass ;; 容量校验失败！|读回校验失败！) ours=fail ;; *) ours="ended with '$last'" ;; esac
  say "FAKE_TIMES $name: ours $ours in $(ours_s $n) s, f3probe $f3 in $f3_s s"
  grep -a 'Bad news\|Good news\|Usable\* size\|cache size\|Probe time' /tmp/f3-$n.txt | sed "s/^/VMTEST:     /"
  case "$f3" in
    fake) [ "$ours" = fail ] || fail "$name: f3probe calls it fake, the station did not fail it ($ours)" ;;
    sound) if [ "$ours" = pass ]; then sound_passed=$((sound_passed + 1))
           elif [ "$fake" = 1 ]; then say "$name: f3probe calls it sound, the station failed it (a fake kind f3probe misses)"
           else fail "$name: f3probe calls it sound, the station did not pass it ($ours)"; fi ;;
    *) fail "$name: f3probe gave $f3"; tail -5 /tmp/f3-$n.txt ;;
  esac
  # Whatever f3probe said, our judgement of the kinds themselves.
  if [ "$fake" = 1 ]; then [ "$ours" = fail ] || fail "$name: a fake disk was not failed ($ours)"
  else [ "$ours" = pass ] || fail "$name: the sound disk was not passed ($ours)"; fi
done </tmp/kinds
[ "$count" = 1 ] || fail "counted $count disks, not the sound one only"
grep -a '^verify ' /tmp/console.err | sed 's/^/VMTEST:   /' | head -12
finish
