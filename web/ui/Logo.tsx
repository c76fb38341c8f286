// The product mark: a two-by-two grid of rounded squares, the same blue in both themes.
const SQUARE_ORIGINS: ReadonlyArray<readonly [number, number]> = [
  [80, 80],
  [277, 80],
  [80, 277],
  [277, 277],
];

export function Logo({ size = "3.5rem", className }: { size?: string | number; className?: string }) {
  return (
    <svg
      viewBox="0 0 512 512"
      width={size}
      height={size}
      className={className}
      style={{ width: size, height: size, flexShrink: 0 }}
      xmlns="http://www.w3.org/2000/svg"
      aria-hidden="true"
    >
      {SQUARE_ORIGINS.map(([x, y]) => (
        <rect key={`${x}-${y}`} x={x} y={y} width={155} height={155} rx={24} ry={24} fill="#3b82f6" stroke="none" />
      ))}
    </svg>
  );
}
