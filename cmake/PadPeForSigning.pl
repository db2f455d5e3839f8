#!/usr/bin/perl
# Lays a PE file out in place as removing an Authenticode signature leaves it: zeros appended
# up to a multiple of 8 bytes (where a signature's table would start), and the optional
# header's checksum computed over the result (16-bit words summed with end-around carry, the
# checksum field read as 0, plus the file's length).
#   perl PadPeForSigning.pl <file>
use strict;
use warnings;
my ($path) = @ARGV;
die "usage: PadPeForSigning.pl <file>\n" unless defined $path;
open(my $in, '<:raw', $path) or die "$path: $!\n";
my $data = do { local $/; <$in> };
close $in;
die "$path: not a PE file\n" unless length($data) > 0x40 && substr($data, 0, 2) eq 'MZ';
my $pe = unpack('V', substr($data, 0x3c, 4));
die "$path: not a PE file\n" unless substr($data, $pe, 4) eq "PE\0\0";
$data .= "\0" x ((8 - length($data) % 8) % 8);
my $checksum_at = $pe + 4 + 20 + 64;  # signature, file header, then the optional header's field
substr($data, $checksum_at, 4) = pack('V', 0);
my $sum = 0;
for my $word (unpack('v*', $data)) {
  $sum += $word;
  $sum = ($sum & 0xffff) + ($sum >> 16);
}
substr($data, $checksum_at, 4) = pack('V', $sum + length($data));
open(my $out, '>:raw', $path) or die "$path: $!\n";
print $out $data;
close $out or die "$path: $!\n";
