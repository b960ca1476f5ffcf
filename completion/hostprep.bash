# bash completion for hostprep: the options, and file names for --config and --status.

_hostprep() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev= i word
  local options='--all --check --config --help --images --install --json --lock-wait --override
    --probe-url --reboot --reboot-by-caller --reboot-group --reboot-lock --reboot-lock-wait
    --reboot-when-needed --repair --repo --status
    --uninstall --units --update --verbose --version'

  # hostprep takes no operands: after "--", or after a word that is no option, any further word
  # is refused, so nothing is offered there.
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    case $word in
      -config | --config | -status | --status | -reboot | --reboot | -probe-url | --probe-url | \
        -lock-wait | --lock-wait | -reboot-lock | --reboot-lock | -reboot-group | --reboot-group | \
        -reboot-lock-wait | --reboot-lock-wait)
        # The value is the next word, unless it was split off at "=".
        [[ ${COMP_WORDS[i + 1]} == = ]] && ((i++))
        ((i++))
        ;;
      --) return ;;
      -?*) [[ ${COMP_WORDS[i + 1]} == = ]] && ((i += 2)) ;;
      *) return ;;
    esac
  done

  # bash splits "--config=file" into "--config", "=" and "file".
  if [[ $cur == = ]]; then
    prev=${COMP_WORDS[COMP_CWORD - 1]}
    cur=
  elif ((COMP_CWORD >= 2)) && [[ ${COMP_WORDS[COMP_CWORD - 1]} == = ]]; then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  elif ((COMP_CWORD >= 1)); then
    prev=${COMP_WORDS[COMP_CWORD - 1]}
  fi

  case $prev in
    -config | --config | -status | --status)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
      ;;
    -reboot | --reboot | -probe-url | --probe-url | -lock-wait | --lock-wait | -reboot-lock | \
      --reboot-lock | -reboot-group | --reboot-group | -reboot-lock-wait | --reboot-lock-wait)
      # A number of minutes or seconds, an address or a group: nothing to offer.
      COMPREPLY=()
      return
      ;;
  esac

  if [[ $cur == -* || -z $cur ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
  fi
}

complete -F _hostprep hostprep
