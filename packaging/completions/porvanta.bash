# SPDX-License-Identifier: MIT
# bash completion for porvanta(1)
#
# porvanta [host] {tcp|udp} port [-r] [-i] [-tSECONDS]
# The port is read as a number, so after "tcp" or "udp" the numbers that
# /etc/services lists for that protocol are offered, not the names.

_porvanta_ports()
{
    # $1: tcp or udp
    [ -r /etc/services ] || return
    local line entry
    while read -r line; do
        line=${line%%#*}
        for entry in $line; do
            case $entry in
                */"$1") printf '%s\n' "${entry%/*}" ;;
            esac
        done
    done </etc/services | sort -nu
}

_porvanta()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=
    [ "$COMP_CWORD" -gt 0 ] && prev=${COMP_WORDS[COMP_CWORD - 1],,}

    case $prev in
        tcp | udp)
            COMPREPLY=($(compgen -W "$(_porvanta_ports "$prev")" -- "$cur"))
            # Listed by number (7, 750, 7000), not re-sorted as text.
            compopt -o nosort 2>/dev/null
            return
            ;;
    esac

    # What the line already has: a protocol, a host (any other word that
    # is not the port after a protocol word), and which options. An option
    # given once is not offered again: a second one changes nothing.
    local i word have_protocol= have_host= remote= dialog= timeout=
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i],,}
        case $word in
            tcp | udp) have_protocol=1; ((i++)) ;;
            -r) remote=1 ;;
            -i) dialog=1 ;;
            -t*) timeout=1 ;;
            *) have_host=1 ;;
        esac
    done

    local choices=
    [ -n "$have_protocol" ] || choices+=" tcp udp"
    [ -n "$remote" ] || choices+=" -r"
    [ -n "$dialog" ] || choices+=" -i"
    [ -n "$timeout" ] || choices+=" -t"
    COMPREPLY=($(compgen -W "$choices" -- "$cur"))
    # Remote mode takes the port on this computer and ignores any host.
    if [ -z "$have_host" ] && [ -z "$remote" ] && [[ $cur != -* ]]; then
        if declare -F _known_hosts_real >/dev/null; then
            # bash-completion's helper, as its ssh completion offers them:
            # the names in ~/.ssh/config (-a: its Host aliases too) and in
            # known_hosts, and those of /etc/hosts.
            _known_hosts_real -a "$cur"
        else
            COMPREPLY+=($(compgen -A hostname -- "$cur"))
        fi
    fi
    # -t takes its seconds in the same word (-t30).
    if [ "${#COMPREPLY[@]}" -eq 1 ] && [ "${COMPREPLY[0]}" = -t ]; then
        compopt -o nospace 2>/dev/null
    fi
}
complete -F _porvanta porvanta
