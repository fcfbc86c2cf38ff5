# bash completion for kestrova-cli
_kestrova_cli() {
    local cur prev words cword
    _init_completion || return

    case $prev in
        --store)
            _filedir MDB
            return
            ;;
        --results)
            _filedir jsonl
            return
            ;;
        --dir)
            _filedir -d
            return
            ;;
        --result)
            COMPREPLY=($(compgen -W "OK NG TO all ''" -- "$cur"))
            return
            ;;
        --threads)
            COMPREPLY=($(compgen -W "{1..10}" -- "$cur"))
            return
            ;;
        --timeout)
            COMPREPLY=($(compgen -W "5 10 15 20 25 30 35 40 45 50 55 60" -- "$cur"))
            return
            ;;
        --group | --channel | --url | --shard | --header | --user-agent)
            return
            ;;
        --fetch-timeout)
            COMPREPLY=($(compgen -W "10 30 60 120 300" -- "$cur"))
            return
            ;;
    esac

    # The command is the first word that is neither an option nor an option's value.
    local command="" i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --store | --threads | --timeout | --group | --channel | --url | --result | --shard | --results | --dir | \
                --header | --user-agent | --fetch-timeout)
                ((i++))
                ;;
            -*) ;;
            *)
                command=${words[i]}
                break
                ;;
        esac
    done

    local filter="--group --channel --url --result"
    local fetch="--header --user-agent --fetch-timeout --insecure-accept-self-signed"
    if [[ $cur == -* ]]; then
        case $command in
            "") COMPREPLY=($(compgen -W "--store --help --version" -- "$cur")) ;;
            check) COMPREPLY=($(compgen -W "--store --threads --timeout --shard --results $filter $fetch" -- "$cur")) ;;
            export) COMPREPLY=($(compgen -W "--store --dir $filter" -- "$cur")) ;;
            import) COMPREPLY=($(compgen -W "--store $fetch" -- "$cur")) ;;
            apply-results) COMPREPLY=($(compgen -W "--store" -- "$cur")) ;;
        esac
        return
    fi

    case $command in
        "") COMPREPLY=($(compgen -W "import check export apply-results" -- "$cur")) ;;
        import) _filedir '@(txt|m3u|m3u8|TXT|M3U|M3U8)' ;;
        apply-results) _filedir jsonl ;;
    esac
} &&
    complete -F _kestrova_cli kestrova-cli
