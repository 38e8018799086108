/* The stand-in closing file of a shared object or executable: nothing but, on arm64, the
   branch-protection property (every input must carry it). */
