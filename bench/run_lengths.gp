# Draws bench/run_length_bench's table: ns per block by run length, log-log.
# Usage: gnuplot -e "data='run_lengths.tsv'; out='run-lengths.png'" bench/run_lengths.gp
set terminal pngcairo size 900,560 font ",11"
set output out
set title "DES-ECB, fresh key per call: ns per block by run length (lower is better)"
set xlabel "blocks per call"
set ylabel "ns per block"
set logscale xy
set grid xtics ytics mxtics mytics
set key top right noenhanced
set xtics ("1" 1, "4" 4, "16" 16, "64" 64, "256" 256, "1024" 1024, "1 MiB" 131072)
columns = system("head -1 " . data . " | wc -w")
plot for [c=2:columns] data using 1:c with linespoints lw 2 title columnheader(c)
