#!/bin/bash
# run.sh DRIVER N : alternate engine and curl over https, print wall/cpu
W=/tmp/eng/b; P=$(cat $W/port); STORE=$(cat $W/storepath); DRIVER=${1:-/work/wt-engine/build/brm-upload-bench}; N=${2:-3}
AUTH="velmor $(printf 'bench:b3nch-pass' | base64 -w0)"
URL="https://127.0.0.1:$P/app/brindlemoor/upload?directory=something&dirname=Bench%2F%2F&sharename=Bench"
TIMEFORMAT='%3R %3U %3S'
for i in $(seq 1 $N); do
  rm -f $STORE/Bench/1g.bin
  e=$( { time (cd $W/pki && $DRIVER 127.0.0.1 $P https bench b3nch-pass Bench / $W/1g.bin >/dev/null 2>&1); } 2>&1 )
  rm -f $STORE/Bench/1g.bin
  c=$( { time curl -sS --fail -o /dev/null --cacert $W/pki/clientca.pem -H "Authorization: $AUTH" -F "attachment=@$W/1g.bin" "$URL"; } 2>&1 )
  echo "engine $e | curl $c"
done
