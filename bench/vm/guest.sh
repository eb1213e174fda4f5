# The guest's half of bench/vm/run: sixteen simulated disks on the USB front, one production
# run through the real kernel (BACKEND=sg), the same run on the sim backend in the same guest,
# the guest's CPU time over each, and SG_IO round trips to one of the disks.
. /vm/lib.sh
DISKS=16
GEOMETRY="--blocks 256 --block-sectors 32"
mkdir -p $SIM /tmp/ref
for i in $(seq $DISKS); do
  kestrel-sim --dir $SIM plug $GEOMETRY >/dev/null
  kestrel-sim --dir /tmp/ref plug $GEOMETRY >/dev/null
  usb_disk $i
done
wait_disks $DISKS || fail "only $(ls /sys/class/scsi_generic | wc -l) disks appeared"

now() { cut -d' ' -f1 /proc/uptime; }
# Busy time of all processors in seconds (user, nice, system, irq, softirq; USER_HZ 100).
cpu() { awk '/^cpu / {printf "%.2f\n", ($2 + $3 + $4 + $7 + $8) / 100}' /proc/stat; }
say "FIGURE processors $(grep -c ^processor /proc/cpuinfo)"

t0=$(now); c0=$(cpu)
rc=$(run_station 'start\nwait\nstats\nexit\n')
t1=$(now); c1=$(cpu)
[ "$rc" = 0 ] || fail "the station ended with status $rc"
say "FIGURE sg produced $(produced_today) of $DISKS"
say "FIGURE sg seconds $(echo "$t1 $t0" | awk '{printf "%.1f", $1 - $2}')"
say "FIGURE sg cpu $(echo "$c1 $c0" | awk '{printf "%.2f", $1 - $2}')"

mkdir -p /tmp/refstation && cp $STATION/qm7140-console $STATION/KVD40RB.INI /tmp/refstation/
t0=$(now); c0=$(cpu)
(cd /tmp/refstation && printf 'start\nwait\nstats\nexit\n' | KESTREL_BACKEND=sim KESTREL_SIM_DIR=/tmp/ref timeout 300 ./qm7140-console >/tmp/ref.txt 2>&1)
t1=$(now); c1=$(cpu)
say "FIGURE sim produced $(sed -n 's/^日生产量( 个 )：//p' /tmp/ref.txt | tail -1 | tr -dc 0-9) of $DISKS"
say "FIGURE sim seconds $(echo "$t1 $t0" | awk '{printf "%.1f", $1 - $2}')"
say "FIGURE sim cpu $(echo "$c1 $c0" | awk '{printf "%.2f", $1 - $2}')"

sg_round_trip /dev/$(ls /sys/class/scsi_generic | head -1) 200 | sed 's/^/FIGURE round trip /' | while read -r l; do say "$l"; done
finish
