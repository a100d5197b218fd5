#!/bin/bash
# sshd's AuthorizedKeysCommand (the test sshd of sandbox.py): prints the keys
# the registry admits for the login user at the server address of the
# connection. Usage: keys_command.sh <user>   (sshd's "%u")
#
# This sshd passes no connection address to the command, so it is read from
# the connection that the calling sshd process holds: the one established TCP
# socket among its open files, looked up in /proc/net/tcp. (bash, not Python:
# it runs for every login attempt, refused ones included.)
set -u
[ $# -eq 1 ] || exit 1
user=$1
registry="$(cd "$(dirname "$(readlink -f "$0")")/.." && pwd)/registry"
declare -A inodes=()
for fd in /proc/$PPID/fd/*; do
  link=$(readlink "$fd" 2>/dev/null) || continue
  case $link in socket:\[*\]) inode=${link#socket:[}; inodes[${inode%]}]=1 ;; esac
done
address=
while read -r _ local _ state _ _ _ _ _ inode _; do
  [ "$state" = 01 ] || continue
  [ -n "${inodes[$inode]+x}" ] || continue
  hex=${local%%:*}
  address=$(printf '%d.%d.%d.%d' 0x${hex:6:2} 0x${hex:4:2} 0x${hex:2:2} 0x${hex:0:2})
  break
done < <(tail -n +2 /proc/net/tcp)
[ -n "$address" ] || exit 1
[ -e "$registry/$address.refuse" ] && exit 0
[ -f "$registry/$address.keys" ] || exit 0
if [ -f "$registry/$address.users" ]; then
  grep -qxF -- "$user" "$registry/$address.users" || exit 0
fi
cat "$registry/$address.keys"
