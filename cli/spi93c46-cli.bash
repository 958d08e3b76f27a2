# bash completion for spi93c46-cli
_spi93c46_cli()
{
    local cur prev words cword split
    # -s: "--chip=93c" completes as "--chip 93c".
    _init_completion -s || return

    local with_value='--sim-state --sim-program-ms --sim-sampling --sim-usb --sim-usb-slots --sim-usb-foreign --sim-usb-in-flight --sim-usb-turnaround --sim-fifo-full --sim-do-delay --sim-slow-cell --sim-socket --serial --index --chip --org --baud --format --trace --offset --length --serial-number --serial-file --serial-at --serial-bytes --serial-format --log'
    local flags='--sim --sim-busy-restart --sim-no-sequential --sim-new --wait --fast --by-word --json --quiet --verbose --force --repeat --help --version'

    case $prev in
        --sim-state|--trace|--serial-file|--log)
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
        --sim-socket)
            COMPREPLY=($(compgen -W '93c46 93c56 93c66 93c76 93c86 93c46:8 93c56:8 93c66:8 93c76:8 93c86:8' -- "$cur"))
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
        --serial-format)
            COMPREPLY=($(compgen -W 'le be ascii bcd' -- "$cur"))
            return
            ;;
        --serial|--index|--sim-program-ms|--sim-usb-slots|--sim-usb-foreign|--sim-usb-in-flight|--sim-usb-turnaround|--sim-do-delay|--sim-slow-cell|--baud|--offset|--length|--serial-number|--serial-at|--serial-bytes)
            return
            ;;
    esac
    $split && return

    if [[ $cur == -* ]]; then
        local options=$flags option
        for option in $with_value; do
            options+=" $option $option="
        done
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi

    local i command=
    for ((i = 1; i < cword; i++)); do
        case " $with_value " in
            *" ${words[i]} "*) ((i++)); continue ;;
        esac
        case ${words[i]} in
            -*) ;;
            *) command=${words[i]}; break ;;
        esac
    done
    case $command in
        '') COMPREPLY=($(compgen -W 'probe read verify write erase pattern dump blank' -- "$cur")) ;;
        read|verify|write) _filedir ;;
    esac
} &&
    complete -F _spi93c46_cli spi93c46-cli
