// Stand-in for a screen that is not built yet.

export function Placeholder({ name }: { name: string }) {
  return (
    <div className="flex h-full items-center justify-center text-ink-faint" data-testid={`placeholder-${name}`}>
      {name}
    </div>
  );
}
