# Disks on one host bus and on a bus each, every disk served through the USB front by a
# kestrel-usb process of its own: the guest's kernel reads the same amount from two disks at
# once, first two disks sharing bus 1, then two disks on buses 2 and 3 (every bus of the same
# rate, well below what the emulated USB path carries). The model books every command's bus
# time before it answers, so a read can take no less than the bus time the model charged for
# it: on the shared bus the two disks' bus times added up, on separate buses the longer of the
# two. Each read is checked against that (and never against a wall-clock target); the times
# and their ratio are printed as figures (FIGURE lines).
. /vm/lib.sh
RATE=${SCENARIO_BUS_RATE:-2000}  # kB/s of each bus
MB=${SCENARIO_BUS_MB:-4}         # read from each disk
mkdir -p $SIM
for b in 1 2 3; do kestrel-sim --dir $SIM bus $b --rate "$RATE" || fail "bus $b refused"; done
# disk 1 and 2 on bus 1, disk 3 on bus 2, disk 4 on bus 3: 16 MB of flash each
for b in 1 1 2 3; do
  kestrel-sim --dir $SIM plug --timing --bus $b --blocks 1024 --block-sectors 32 >/dev/null || fail "cannot plug a disk on bus $b"
done
for i in 1 2 3 4; do usb_disk $i; done
wait_disks 4 || fail "only $(ls /sys/class/scsi_generic | wc -l) of 4 disks appeared"

# The bus time the model charged disk N so far, in microseconds.
bus_us() { kestrel-sim --dir $SIM list | sed -n "s/^$1 .* bus-us=\([0-9]*\).*/\1/p"; }
now() { cut -d' ' -f1 /proc/uptime; }

# Reads MB from disks A and B at once through their block devices: read_two NAME A B
# Sets SECONDS_TAKEN and the charged bus times BUS_A and BUS_B (us).
read_two() {
  local name=$1 a=$2 b=$3 sda sdb a0 b0 t0 t1 pa pb
  sda=$(block_of qm$a) || { fail "disk $a has no block device"; return 1; }
  sdb=$(block_of qm$b) || { fail "disk $b has no block device"; return 1; }
  a0=$(bus_us $a); b0=$(bus_us $b)
  t0=$(now)
  dd if=/dev/$sda of=/dev/null bs=64k count=$((MB * 16)) iflag=direct 2>/tmp/dd-$a.txt & pa=$!
  dd if=/dev/$sdb of=/dev/null bs=64k count=$((MB * 16)) iflag=direct 2>/tmp/dd-$b.txt & pb=$!
  wait $pa || fail "$name: reading /dev/$sda failed: $(tail -1 /tmp/dd-$a.txt)"
  wait $pb || fail "$name: reading /dev/$sdb failed: $(tail -1 /tmp/dd-$b.txt)"
  t1=$(now)
  BUS_A=$(( $(bus_us $a) - a0 )); BUS_B=$(( $(bus_us $b) - b0 ))
  SECONDS_TAKEN=$(echo "$t1 $t0" | awk '{printf "%.2f", $1 - $2}')
  say "$name: $MB MB from each of /dev/$sda and /dev/$sdb at once in $SECONDS_TAKEN s; bus time charged $BUS_A us and $BUS_B us"
}

# No faster than the model's accounting allows: the read took at least BOUND_US, less the
# resolution of the clock (10 ms) and a per mille for the kernel's own few commands
# (TEST UNIT READY) in the window.
at_least() {
  awk -v s="$2" -v b="$3" 'BEGIN { exit !(s + 0.02 + b * 0.000001 * 0.001 >= b * 0.000001) }' ||
    fail "$1: $2 s is less than the $3 us of bus time the model charged"
}

read_two "one bus" 1 2
one=$SECONDS_TAKEN
model_one=$((BUS_A + BUS_B))
at_least "one bus" "$one" $model_one
read_two "two buses" 3 4
two=$SECONDS_TAKEN
model_two=$((BUS_A > BUS_B ? BUS_A : BUS_B))
at_least "two buses" "$two" $model_two
# Every byte crossed the bus: each disk was charged at least its bytes at the bus's rate.
bytes_us=$((MB * 1048576 * 1000 / RATE))
for charged in $BUS_A $BUS_B; do
  [ "$charged" -ge "$bytes_us" ] || fail "a disk was charged $charged us of bus time for $MB MB (at least $bytes_us us)"
done

say "FIGURE bus rate $RATE kB/s, $MB MB a disk"
say "FIGURE one bus seconds $one (the model's bus time $(echo $model_one | awk '{printf "%.2f", $1 / 1000000}'))"
say "FIGURE two buses seconds $two (the model's bus time $(echo $model_two | awk '{printf "%.2f", $1 / 1000000}'))"
say "FIGURE ratio $(echo "$one $two" | awk '{printf "%.2f", $1 / $2}') (the model's $(echo "$model_one $model_two" | awk '{printf "%.2f", $1 / $2}'))"
finish
