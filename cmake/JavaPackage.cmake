# The Java package of the host class is built from the maker's web domain:
# core.reader.<domain segments>.cryptography. This checks the domain and derives the JNI entry
# point names from it (JNI escapes '_' as '_1' and '$' as '_00024').

set(_java_keywords
    abstract assert boolean break byte case catch char class const continue default do double
    else enum extends final finally float for goto if implements import instanceof int interface
    long native new package private protected public return short static strictfp super switch
    synchronized this throw throws transient try void volatile while true false null _)

function(des_alg_java_names domain out_package out_prefix)
  if(domain STREQUAL "")
    message(FATAL_ERROR "DES_ALG_DOMAIN is empty; set it to the maker's web domain, e.g. example.com")
  endif()
  if(domain MATCHES "^\\.|\\.\\.|\\.$")
    message(FATAL_ERROR "DES_ALG_DOMAIN='${domain}' has an empty segment: it is not a valid Java "
                        "identifier; write the domain as dot-separated names, e.g. example.com")
  endif()
  string(REPLACE "." ";" segments "${domain}")
  set(all core reader ${segments} cryptography)
  set(escaped "")
  foreach(seg IN LISTS all)
    if(NOT seg MATCHES "^[A-Za-z_$][A-Za-z0-9_$]*$")
      set(hint "")
      if(seg MATCHES "-")
        # Java's own convention for a domain with a hyphen: an underscore in its place.
        string(REPLACE "-" "_" suggested "${domain}")
        set(hint "; Java writes hyphens in a domain as underscores: DES_ALG_DOMAIN=${suggested}")
      endif()
      message(FATAL_ERROR
        "DES_ALG_DOMAIN='${domain}': segment '${seg}' is not a valid Java identifier "
        "(letters, digits, '_' or '$', not starting with a digit, no empty segments)${hint}")
    endif()
    if(seg IN_LIST _java_keywords)
      message(FATAL_ERROR
        "DES_ALG_DOMAIN='${domain}': segment '${seg}' is a Java keyword and cannot name a package")
    endif()
    string(REPLACE "_" "_1" e "${seg}")
    string(REPLACE "$" "_00024" e "${e}")
    list(APPEND escaped "${e}")
  endforeach()
  list(JOIN all "." package)
  list(JOIN escaped "_" mangled)
  set(${out_package} "${package}" PARENT_SCOPE)
  set(${out_prefix} "Java_${mangled}_qvDESImplementation_" PARENT_SCOPE)
endfunction()
