#!/usr/bin/env bash
# A CUPS scheduler of the tests' own: cupsd in the foreground on its own configuration, spool and
# local socket inside one folder, never the machine's scheduler, with cups-pdf queues that write
# their PDFs into that folder.
#
#   cups-sandbox.sh start DIR             start cupsd; prints CUPS_SERVER=DIR/cups.sock when it answers
#   cups-sandbox.sh add-pdf DIR QUEUE [WxH]
#                                         a cups-pdf queue writing DIR/pdf/QUEUE/…job_<id>.pdf; with
#                                         WxH (mm, e.g. 80x200) its default paper is a roll of that size
#   cups-sandbox.sh add-broken DIR QUEUE  a cups-pdf queue whose output folder cannot be made: every
#                                         job fails in its backend
#   cups-sandbox.sh stop DIR              stop that cupsd and remove what it put outside DIR
#
# cups-pdf reads its settings from /etc/cups only: a device "cups-pdf:/<tag>" reads
# /etc/cups/cups-pdf-<tag>.conf. Each queue gets a file of that name with a tag unique to the
# sandbox, listed in DIR/outside and removed by stop. Needs root (cupsd runs cups-pdf as root).
set -euo pipefail

die() { echo "cups-sandbox: $*" >&2; exit 1; }
[ $# -ge 2 ] || die "usage: $0 start|add-pdf|add-broken|stop DIR [QUEUE]"
cmd=$1
dir=$(realpath -m "$2")
sock="$dir/cups.sock"

wait_for() { # seconds, description, command...
  local limit=$1 what=$2; shift 2
  local end=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $end ] || die "timed out after ${limit}s waiting for $what"
    sleep 0.05
  done
}

scheduler_up() { CUPS_SERVER="$sock" lpstat -r 2>/dev/null | grep -q "is running"; }

case "$cmd" in
start)
  [ "$(id -u)" -eq 0 ] || die "needs root"
  command -v cupsd >/dev/null || die "cupsd is not installed"
  mkdir -p "$dir"
  # The filters run as lp: every folder they pass through must be open to it.
  chmod 0755 "$dir"
  mkdir -p "$dir/home" "$dir/etc/ppd" "$dir/spool/tmp" "$dir/cache" "$dir/state/certs" "$dir/log" "$dir/pdf"
  chmod 0755 "$dir/etc" "$dir/etc/ppd" "$dir/cache" "$dir/state" "$dir/log" "$dir/pdf"
  chmod 0710 "$dir/spool"; chgrp lp "$dir/spool" 2>/dev/null || true
  chmod 1777 "$dir/spool/tmp"
  : > "$dir/outside"
  cat > "$dir/etc/cupsd.conf" <<CONF
LogLevel warn
MaxLogSize 0
Listen $sock
Browsing No
BrowseLocalProtocols none
DefaultAuthType None
WebInterface No
JobRetryLimit 0
PreserveJobHistory Yes
PreserveJobFiles Yes
PageLogFormat %j %C %p
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
    Allow all
  </Limit>
</Policy>
CONF
  cat > "$dir/etc/cups-files.conf" <<CONF
ServerRoot $dir/etc
RequestRoot $dir/spool
TempDir $dir/spool/tmp
CacheDir $dir/cache
StateDir $dir/state
ErrorLog $dir/log/error_log
AccessLog $dir/log/access_log
PageLog $dir/log/page_log
Sandboxing relaxed
FileDevice No
CONF
  chmod 0644 "$dir/etc/cupsd.conf" "$dir/etc/cups-files.conf"
  # Detached from our standard streams so that a caller reading them sees their end.
  setsid cupsd -f -c "$dir/etc/cupsd.conf" -s "$dir/etc/cups-files.conf" </dev/null >"$dir/log/cupsd.out" 2>&1 &
  echo $! > "$dir/cupsd.pid"
  wait_for 20 "the sandbox scheduler at $sock" scheduler_up
  echo "CUPS_SERVER=$sock"
  ;;
add-pdf|add-broken)
  [ $# -ge 3 ] || die "usage: $0 $cmd DIR QUEUE"
  queue=$3
  scheduler_up || die "no sandbox scheduler at $sock"
  tag="mervolant-$(basename "$dir" | tr -c 'A-Za-z0-9\n' '-')-$queue"
  out="$dir/pdf/$queue"
  # /proc takes no new folders, not even from root
  [ "$cmd" = add-pdf ] || out=/proc/mervolant-no-output
  mkdir -p "$dir/cups-pdf-spool"; chmod 1777 "$dir/cups-pdf-spool"
  if [ "$cmd" = add-pdf ]; then mkdir -p "$out"; chmod 0755 "$out"; fi
  conf="/etc/cups/cups-pdf-$tag.conf"
  echo "$conf" >> "$dir/outside"
  cat > "$conf" <<CONF
Out $out
AnonDirName $out
Spool $dir/cups-pdf-spool
Log $dir/log
Label 2
TitlePref 0
Grp root
UserUMask 0022
CONF
  ppd=/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd
  [ -f "$ppd" ] || die "cups-pdf is not installed ($ppd missing)"
  if [ $# -ge 4 ]; then
    # The driver's own sizes plus the roll, made the default, as a receipt printer reports it.
    [[ $4 =~ ^([0-9]+)x([0-9]+)$ ]] || die "paper must be WxH in mm, not $4"
    w=$(( (BASH_REMATCH[1] * 7200 + 1270) / 2540 )); h=$(( (BASH_REMATCH[2] * 7200 + 1270) / 2540 ))
    size="Roll${BASH_REMATCH[1]}x${BASH_REMATCH[2]}"
    label="Roll ${BASH_REMATCH[1]} x ${BASH_REMATCH[2]} mm"
    awk -v s="$size" -v l="$label" -v w="$w" -v h="$h" '
      /^\*DefaultPageSize:/ { print "*DefaultPageSize: " s; next }
      /^\*DefaultPageRegion:/ { print "*DefaultPageRegion: " s; next }
      /^\*DefaultImageableArea:/ { print "*DefaultImageableArea: " s; next }
      /^\*DefaultPaperDimension:/ { print "*DefaultPaperDimension: " s; next }
      /^\*PageSize A4\// { print "*PageSize " s "/" l ": \"<</PageSize[" w " " h "]/ImagingBBox null>>setpagedevice\"" }
      /^\*PageRegion A4\// { print "*PageRegion " s "/" l ": \"<</PageSize[" w " " h "]/ImagingBBox null>>setpagedevice\"" }
      /^\*ImageableArea A4\// { print "*ImageableArea " s "/" l ": \"0 0 " w " " h "\"" }
      /^\*PaperDimension A4\// { print "*PaperDimension " s "/" l ": \"" w " " h "\"" }
      { print }' "$ppd" > "$dir/$queue.ppd"
    ppd="$dir/$queue.ppd"
  fi
  # pdftocairo keeps the text of the page searchable through the driver's PostScript detour.
  CUPS_SERVER="$sock" lpadmin -p "$queue" -E -v "cups-pdf:/$tag" -P "$ppd" -o pdftops-renderer-default=pdftocairo
  CUPS_SERVER="$sock" cupsenable "$queue"
  CUPS_SERVER="$sock" cupsaccept "$queue"
  echo "$out"
  ;;
stop)
  if [ -f "$dir/cupsd.pid" ]; then
    pid=$(cat "$dir/cupsd.pid")
    if kill "$pid" 2>/dev/null; then
      end=$((SECONDS + 10))
      while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $end ]; do sleep 0.05; done
      kill -9 "$pid" 2>/dev/null || true
    fi
    rm -f "$dir/cupsd.pid"
  fi
  if [ -f "$dir/outside" ]; then
    while IFS= read -r f; do case "$f" in /etc/cups/cups-pdf-mervolant-*.conf) rm -f "$f" ;; esac; done < "$dir/outside"
    rm -f "$dir/outside"
  fi
  ;;
*) die "unknown command $cmd" ;;
esac
