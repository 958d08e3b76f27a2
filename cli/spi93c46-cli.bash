# bash completion for spi93c46-cli
_spi93c46_cli()
{
    local cur prev words cword
    _init_completion || return

    case $prev in
        --sim-state|--trace)
            _filedir
            return
            ;;
        --format)
            COMPREPLY=($(compgen -W 'raw ihex' -- "$cur"))
            return
            ;;
        --serial|--index)
            return
            ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--sim --sim-state --serial --index --format --trace --json --quiet --help --version' -- "$cur"))
        return
    fi

    local i command=
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --sim-state|--trace|--format|--serial|--index) ((i++)) ;;
            -*) ;;
            *) command=${words[i]}; break ;;
        esac
    done
    case $command in
        '') COMPREPLY=($(compgen -W 'probe read verify write erase pattern dump' -- "$cur")) ;;
        read|verify|write) _filedir ;;
    esac
} &&
    complete -F _spi93c46_cli spi93c46-cli
