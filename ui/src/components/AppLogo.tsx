// The product logo: our own image, corners rounded by a fifth of its size.

export function AppLogo({ size = 40, className = "" }: { size?: number; className?: string }) {
  return (
    <img
      src="/logo-192.png"
      alt="Korvex"
      width={size}
      height={size}
      draggable={false}
      className={className}
      style={{ width: size, height: size, borderRadius: size * 0.2 }}
    />
  );
}
