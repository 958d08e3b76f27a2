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
        --chip)
            COMPREPLY=($(compgen -W '93c46 93c56 93c66 93c76 93c86' -- "$cur"))
            return
            ;;
        --org)
            COMPREPLY=($(compgen -W '16 8' -- "$cur"))
            return
            ;;
        --sim-sampling)
            COMPREPLY=($(compgen -W 'per-byte continuous twice' -- "$cur"))
            return
            ;;
        --sim-usb)
            COMPREPLY=($(compgen -W 'ample shared' -- "$cur"))
            return
            ;;
        --sim-fifo-full)
            COMPREPLY=($(compgen -W 'wait drop' -- "$cur"))
            return
            ;;
        --serial|--index|--sim-program-ms|--sim-do-delay|--sim-slow-cell|--baud)
            return
            ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--sim --sim-state --sim-program-ms --sim-sampling --sim-usb --sim-fifo-full --sim-do-delay --sim-busy-restart --sim-no-sequential --sim-slow-cell --serial --index --chip --org --fast --baud --by-word --format --trace --json --quiet --help --version' -- "$cur"))
        return
    fi

    local i command=
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --sim-state|--sim-program-ms|--sim-sampling|--sim-usb|--sim-fifo-full|--sim-do-delay|--sim-slow-cell|--baud|--trace|--format|--serial|--index|--chip|--org) ((i++)) ;;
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
