#!/usr/bin/env bash
# The files a desktop reads, checked by the validators the distributions use: the menu entry, the AppStream
# metadata (offline), the manual pages (groff's warnings) and the bash completion's syntax. The first folder holds
# the files as written, the second those the build wrote (kestrova-cli's manual page and completion).
set -euo pipefail
data="$1"
built="$2"
desktop-file-validate "$data/org.kestrova.Kestrova.desktop"
appstreamcli validate --no-net "$data/org.kestrova.Kestrova.metainfo.xml"
for page in "$data/kestrova.1" "$built/kestrova-cli.1"; do
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
    if [ -n "$warnings" ]; then
        echo "$page: $warnings" >&2
        exit 1
    fi
done
bash -n "$built/kestrova-cli.bash"
echo "desktop files valid"
