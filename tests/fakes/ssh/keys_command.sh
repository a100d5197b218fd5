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
address=
{
  read -r _  # the heading
  while read -r _ local _ state _ _ _ _ _ inode _; do
    [ "$state" = 01 ] || continue
    [ -n "${inodes[$inode]+x}" ] || continue
    hex=${local%%:*}
    printf -v address '%d.%d.%d.%d' 0x${hex:6:2} 0x${hex:4:2} 0x${hex:2:2} 0x${hex:0:2}
    break
  done
} < /proc/net/tcp
[ -n "$address" ] || exit 1
[ -e "$registry/$address.refuse" ] && exit 0
[ -f "$registry/$address.keys" ] || exit 0
if [ -f "$registry/$address.users" ]; then
  admitted=
  while IFS= read -r line; do [ "$line" = "$user" ] && admitted=1; done < "$registry/$address.users"
  [ -n "$admitted" ] || exit 0
fi
while IFS= read -r line || [ -n "$line" ]; do printf '%s\n' "$line"; done < "$registry/$address.keys"
