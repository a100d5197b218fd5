#!/bin/bash
# sshd's AuthorizedKeysCommand (the test sshd of sandbox.py): prints the keys
# the registry admits for the login user at the server address of the
# connection. Usage: keys_command.sh <user>   (sshd's "%u")
#
# This sshd passes no connection address to the command, so it is read from
# the connection that the calling sshd process holds: the one established TCP
# socket among its open files, looked up in /proc/net/tcp. (bash, not Python,
# and bash's own commands but one: it runs for every login attempt, refused
# ones included, and each program started costs a login attempt time.)
set -u
[ $# -eq 1 ] || exit 1
user=$1
registry="${0%/*}/../registry"  # sshd starts the command by its full path
declare -A inodes=()
while read -r link; do
  case $link in *" -> socket:["*) inode=${link##*socket:[}; inodes[${inode%]}]=1 ;; esac
done < <(ls -l "/proc/$PPID/fd" 2>/dev/null)
# /proc/net/tcp lists every socket of the machine and changes while it is
# read, so a line can be missed between two reads: it is taken whole with
# mapfile (read would seek back after every line), and looked through again
# a few times before the connection counts as not found.
address=
for _ in 1 2 3 4 5; do
  mapfile -t -s 1 lines < /proc/net/tcp
  for line in "${lines[@]}"; do
    f=($line)  # sl local remote state queues timer retransmits uid timeout inode ...
    [ "${f[3]}" = 01 ] || continue
    [ -n "${inodes[${f[9]}]+x}" ] || continue
    hex=${f[1]%%:*}
    printf -v address '%d.%d.%d.%d' 0x${hex:6:2} 0x${hex:4:2} 0x${hex:2:2} 0x${hex:0:2}
    break 2
  done
done
[ -n "$address" ] || exit 1
[ -e "$registry/$address.refuse" ] && exit 0
[ -f "$registry/$address.keys" ] || exit 0
if [ -f "$registry/$address.users" ]; then
  admitted=
  while IFS= read -r line; do [ "$line" = "$user" ] && admitted=1; done < "$registry/$address.users"
  [ -n "$admitted" ] || exit 0
fi
while IFS= read -r line || [ -n "$line" ]; do printf '%s\n' "$line"; done < "$registry/$address.keys"
