# bash completion for glimtrace-cli: its commands, the options each command takes, the key names,
# and for --port the COM numbers and device paths that `glimtrace-cli ports` lists.
# Self-contained: it needs nothing of the bash-completion package but the loading.

_glimtrace_cli_words()
{
    # $1 the word to complete, the rest the candidates. A word that is only "=" (bash splits
    # --port=VALUE at the equals sign) is the start of an empty value: the line editor puts
    # the reply after the "=", which stays.
    local cur=$1
    shift
    [[ $cur == = ]] && cur=
    local word
    COMPREPLY=()
    for word in "$@"; do
        if [[ $word == "$cur"* ]]; then
            COMPREPLY+=("$word")
        fi
    done
}

_glimtrace_cli()
{
    local program=${1:-glimtrace-cli}
    local cur=${COMP_WORDS[COMP_CWORD]-}
    local prev='' option=''
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]-}
    COMPREPLY=()

    # The option whose value is being written: "--port VALUE", "--port=VALUE" or "--port=".
    if [[ $cur == = ]]; then
        option=$prev
    elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
        option=${COMP_WORDS[COMP_CWORD - 2]-}
    elif [[ $prev == --* ]]; then
        option=$prev
    fi

    local valued='--port|--wait|--probe-wait|--repeat|--interval|--count|--timeout|--log|--svg|--listen|--metrics'
    # The command: the first word that is neither an option nor an option's value.
    local command='' i word
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]-}
        if [[ $word =~ ^($valued)$ ]]; then
            # "--port = VALUE" (split at the equals sign) or "--port VALUE".
            [[ ${COMP_WORDS[i + 1]-} == = ]] && ((i++))
            ((i++))
        elif [[ $word != -* && $word != = ]]; then
            command=$word
            break
        fi
    done

    case $option in
    --port)
        # "COM3 /dev/ttyACM0 ...": the number and the path of each port the program lists.
        local line number path
        local -a values=()
        while read -r line; do
            number=${line%% *}
            path=${line#* }
            path=${path%% *}
            [[ $number == COM* ]] || continue
            values+=("${number#COM}")
            [[ -n $path && $path != "$line" ]] && values+=("$path")
        done < <("$program" ports 2>/dev/null)
        _glimtrace_cli_words "$cur" "${values[@]}"
        return
        ;;
    --log | --svg)
        # A file name: the files and folders that begin so, put in as bash puts in file names
        # (a space or a "$" quoted, a folder with its slash).
        compopt -o filenames 2>/dev/null
        local name=$cur
        [[ $cur == = ]] && name=
        mapfile -t COMPREPLY < <(compgen -f -- "$name")
        return
        ;;
    --wait | --probe-wait | --repeat | --interval | --count | --timeout | --listen | --metrics)
        return # a number, or HOST:PORT: nothing to offer
        ;;
    esac

    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            _glimtrace_cli_words "$cur" -h --help --version
        else
            _glimtrace_cli_words "$cur" ports find detect key watch monitor
        fi
        return
    fi

    local options
    case $command in
    ports) options='--json --quiet' ;;
    find) options='--probe-wait --timeout --json --quiet' ;;
    detect) options='--port --wait --probe-wait --repeat --interval --json --quiet --log --svg' ;;
    watch) options='--wait --probe-wait --count --timeout --json --quiet --log --svg' ;;
    key) options='--port --probe-wait --quiet' ;;
    monitor) options='--wait --probe-wait --interval --timeout --json --quiet --log --listen --metrics' ;;
    *) return ;;
    esac

    if [[ $cur == -* ]]; then
        # shellcheck disable=SC2086 # the list splits into its words
        _glimtrace_cli_words "$cur" $options --help
        return
    fi
    if [[ $command == key ]]; then
        # The key name, unless one is already there.
        for ((i++; i < COMP_CWORD; i++)); do
            word=${COMP_WORDS[i]-}
            if [[ $word =~ ^($valued)$ ]]; then
                [[ ${COMP_WORDS[i + 1]-} == = ]] && ((i++))
                ((i++))
            elif [[ $word != -* && $word != = ]]; then
                return
            fi
        done
        _glimtrace_cli_words "$cur" left right ok esc
    fi
}

complete -F _glimtrace_cli glimtrace-cli
