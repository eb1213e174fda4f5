# Devices that stop answering in the middle of a run (the USB front goes silent after a number
# of commands): each command to them ends within its time limit, their slots fail with their
# stages' texts, the other disks are produced and counted (and read back through /dev/sdX pass
# fsck.fat), and the run ends in bounded time. A foreign USB disk beside them gets no command
# and no mention.
. /vm/lib.sh
GEOMETRY="--blocks 256 --block-sectors 32"
DISKS=5
# Silent disks and the stage they go silent in: the commands a disk of this size is given up
# to the middle of its factory programming (860) and of its format (1110), beyond what the
# kernel sends when it attaches the disk (measured on disk 1).
SILENT="2:860 4:1110"
# The longest a command to a silent disk may take: the longest time-out (30 s), the backend's
# grace after it, and the kernel's abort and reset of the device.
COMMAND_LIMIT=40

mkdir -p $SIM
attach=0
for i in $(seq $DISKS); do
  after=$(echo " $SILENT " | sed -n "s/.* $i:\([0-9]*\) .*/\1/p")
  kestrel-sim --dir $SIM plug $GEOMETRY ${after:+--fail-after $((after + attach))} >/dev/null
  usb_disk $i
  wait_disks $i || fail "disk $i did not appear"
  [ $i = 1 ] && attach=$(commands_of 1)
done
plug_foreign $((DISKS + 1))
wait_disks $((DISKS + 1)) || fail "the foreign disk did not appear"
note_foreign
say "the kernel gave each disk $attach commands at its attach"

start_station 400
send start
rc=$(end_station)
took=$(( $(date +%s) - STATION_START ))
say "station ended with $rc after $took s"
[ "$rc" = 0 ] || fail "the station ended with status $rc (124: it hung)"

produced=0
for i in $(seq $DISKS); do
  row_texts $i >/tmp/row.txt
  if grep -q "^$i:" <<EOT
$(echo "$SILENT" | tr ' ' '\n')
EOT
  then
    # The last stage the row started, and the time from its last text before the failure.
    stage=none
    grep -aq '^开始擦除' /tmp/row.txt && stage=erase
    grep -aq '^KXSCAN开始运行.' /tmp/row.txt && stage=scan
    grep -aq '^正在准备FACT' /tmp/row.txt && stage=fact
    grep -aq '^正在准备格式化所需的数据' /tmp/row.txt && stage=format
    case $stage in
      scan) want='扫描失败！' ;; fact) want='写入磁盘信息失败！' ;; format) want='格式化失败！' ;;
      erase) want='已擦除\|擦除失败\|通信失败\|无设备' ;; *) want=NONE ;;
    esac
    last=$(tail -1 /tmp/row.txt)
    say "silent disk $i: stopped in its $stage stage, last text '$last'"
    grep -aq '格式化完成。' /tmp/row.txt && fail "silent disk $i was formatted"
    tail -4 /tmp/row.txt | grep -aq "$want" || fail "silent disk $i ($stage) ends without its stage's text: $(tail -3 /tmp/row.txt | tr '\n' '|')"
    # No text of the row waits longer than one command's time-out for the next.
    gap=$(grep -a "^[0-9]* $i: " /tmp/timed.txt | awk '
      NR > 1 && $1 - prev > max { max = $1 - prev } { prev = $1 } END { print max + 0 }')
    say "silent disk $i: its longest wait between two texts: $gap s"
    [ "$gap" -le $COMMAND_LIMIT ] || fail "silent disk $i: a text waited $gap s, more than $COMMAND_LIMIT s"
  else
    if grep -aq '格式化完成。' /tmp/row.txt; then
      produced=$((produced + 1))
      check_produced $i && say "sound disk $i read back through /dev/$CHECKED_SD: fsck.fat clean"
    else
      fail "sound disk $i was not produced: $(tail -3 /tmp/row.txt | tr '\n' '|')"
    fi
  fi
done
say "sound disk 1 was given $(commands_of 1) commands in all"
[ "$(produced_today)" = $produced ] || fail "produced today: '$(produced_today)', not $produced"
check_foreign /tmp/console.txt /tmp/console.err
finish
