# Real USB disconnects in the middle of a run (kestrel-sim unplug: the USB front unbinds its
# gadget): one disk pulled out during its erase and put back, one pulled out during its
# format, one new disk plugged while the run goes on. The rows end as on simulated disks: the
# pulled-out slots fail in their stages, the others are produced and counted (and read back
# through /dev/sdX pass fsck.fat), and neither the disk put back nor the new one is produced
# or counted by this run. A foreign USB disk beside them gets no command and no mention.
. /vm/lib.sh
GEOMETRY="--blocks 256 --block-sectors 32"
DISKS=5
ERASED=2      # pulled out while its erase runs, put back once its row has ended
FORMATTED=3   # pulled out while its format runs
FOREIGN_DISK=$((DISKS + 1))
LATE=$((DISKS + 2))

mkdir -p $SIM
# One at a time, so that the kernel numbers the nodes, and the station its rows, in plug order.
for i in $(seq $DISKS); do
  # The disk pulled out during its format takes a real disk's time, so that its format lasts
  # long enough to be interrupted (the others' formats take milliseconds).
  timing=""
  [ $i = $FORMATTED ] && timing="--timing"
  kestrel-sim --dir $SIM plug $GEOMETRY $timing >/dev/null
  usb_disk $i
  wait_disks $i || fail "disk $i did not appear"
done
plug_foreign $FOREIGN_DISK
wait_disks $FOREIGN_DISK || fail "the foreign disk did not appear"
note_foreign

start_station 400
send start
wait_row $ERASED '^已擦除' 120 || fail "row $ERASED never showed its erase's progress"
kestrel-sim --dir $SIM unplug $ERASED >/dev/null
say "disk $ERASED pulled out at: $(row_text $ERASED)"
kestrel-sim --dir $SIM plug $GEOMETRY >/dev/null
usb_disk $LATE
pull_on_text $FORMATTED '格式化进行了' 200 $FORMATTED ||
  fail "row $FORMATTED never showed its format's progress"
say "disk $FORMATTED pulled out at: $(row_text $FORMATTED)"
wait_row $ERASED '^$' 60
kestrel-sim --dir $SIM replug $ERASED >/dev/null
# The disk put back and the new one are there (four of the first five and the new one).
wait_disks $DISKS || fail "the disk put back or the new disk did not appear"
rc=$(end_station)
say "station ended with $rc after $(( $(date +%s) - STATION_START )) s"
[ "$rc" = 0 ] || fail "the station ended with status $rc (124: it hung)"

for i in $(seq $DISKS); do
  row_texts $i >/tmp/row.txt
  case $i in
    $ERASED)
      grep -aq '格式化完成。\|KXSCAN开始运行.\|正在准备FACT' /tmp/row.txt &&
        fail "row $i went past its erase after its disk was pulled out"
      # An erase whose disk is gone ends the run without a further text, or with its own.
      # (its texts up to the fresh detection after the run: the empty text)
      awk '/^开始擦除/ {on = 1} on && $0 == "" {exit} on' /tmp/row.txt | tail -1 |
        grep -aq '^已擦除\|擦除失败\|通信失败\|无设备' ||
        fail "row $i: erase ended otherwise: $(tail -3 /tmp/row.txt | tr '\n' '|')" ;;
    $FORMATTED)
      grep -aq '格式化完成。' /tmp/row.txt && fail "row $i was formatted after its disk was pulled out"
      grep -aq '^格式化失败！' /tmp/row.txt ||
        fail "row $i: no format failure text: $(tail -3 /tmp/row.txt | tr '\n' '|')" ;;
    *)
      grep -aq '格式化完成。' /tmp/row.txt ||
        fail "row $i was not produced: $(tail -3 /tmp/row.txt | tr '\n' '|')"
      check_produced $i && say "disk $i read back through /dev/$CHECKED_SD: fsck.fat clean" ;;
  esac
done
[ "$(produced_today)" = $((DISKS - 2)) ] || fail "produced today: '$(produced_today)', not $((DISKS - 2))"
# The disk put back and the new disk were left alone by this run.
for i in $(seq $((DISKS + 2))); do say "  row $i ends with: $(row_text $i)"; done
check_foreign /tmp/console.txt /tmp/console.err
for n in $ERASED $LATE; do
  kestrel-sim --dir $SIM export $n --iir /tmp/iir.bin >/dev/null 2>&1 &&
    fail "disk $n was given an IIR block by this run"
done
finish
